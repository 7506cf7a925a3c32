#ifndef TW_LIBRARY_AUTOPTR_H
#define TW_LIBRARY_AUTOPTR_H

// Owns one object and deletes it when destroyed; not copyable, so the object
// has exactly one owner.
template <class T>
class koAutoPtr {
public:
    explicit koAutoPtr(T* ptr = nullptr) : pointer(ptr) {}
    ~koAutoPtr() { delete pointer; }
    koAutoPtr(const koAutoPtr&) = delete;
    koAutoPtr& operator=(const koAutoPtr&) = delete;

    T* Get() const { return pointer; }
    T* operator->() const { return pointer; }
    T& operator*() const { return *pointer; }
    explicit operator bool() const { return pointer != nullptr; }

    // Gives up ownership without deleting.
    T* Release() {
        T* p = pointer;
        pointer = nullptr;
        return p;
    }
    // Deletes the owned object and takes the new one.
    void Reset(T* ptr = nullptr) {
        if (ptr != pointer) {
            delete pointer;
            pointer = ptr;
        }
    }

private:
    T* pointer;
};

#endif
