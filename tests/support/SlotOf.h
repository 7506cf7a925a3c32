#ifndef TW_TESTS_SUPPORT_SLOTOF_H
#define TW_TESTS_SUPPORT_SLOTOF_H

#include <cstdint>
#include <cstring>

// The virtual-table slot a pointer to a virtual member stands for (Itanium
// C++ ABI: one more than the byte offset into the virtual table). Tests pin
// the slot order of every interface a module sees with it.
template <class F>
long SlotOf(F member) {
    static_assert(sizeof(F) == 2 * sizeof(uintptr_t), "pointer to member layout");
    uintptr_t raw;
    std::memcpy(&raw, &member, sizeof(raw));
    return static_cast<long>((raw - 1) / sizeof(void*));
}

#endif
