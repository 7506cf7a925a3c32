#include "library/StrPool.h"

koStrPool::koStrPool() : caseSensitive(true), pool(16), poolHash(1024, 1024) {}

// Records are released by ReleaseAll at the library shut-down, not here.
koStrPool::~koStrPool() {}

const koPoolStr *koStrPool::AllocString(const char *string) {
	if (string == nullptr) {
		string = "";
	}
	const int hash = Hash(string);
	for (int i = poolHash.First(hash); i != -1; i = poolHash.Next(i)) {
		if (Compare(pool[i]->c_str(), string) == 0) {
			pool[i]->numUsers++;
			return pool[i];
		}
	}
	koPoolStr *poolStr = new koPoolStr;
	*static_cast<koStr *>(poolStr) = string;
	poolStr->pool = this;
	poolStr->numUsers = 1;
	poolHash.Add(hash, pool.Append(poolStr));
	return poolStr;
}

const koPoolStr *koStrPool::ShareString(const koPoolStr *poolStr) {
	if (poolStr->pool == this) {
		poolStr->numUsers++;
		return poolStr;
	}
	return AllocString(poolStr->c_str());
}

void koStrPool::ReleaseString(const koPoolStr *poolStr) {
	// A record of another pool is not ours to count down.
	if (poolStr == nullptr || poolStr->pool != this) {
		return;
	}
	poolStr->numUsers--;
	if (poolStr->numUsers >= 1) {
		return;
	}
	const int hash = Hash(poolStr->c_str());
	for (int i = poolHash.First(hash); i != -1; i = poolHash.Next(i)) {
		if (pool[i] == poolStr) {
			delete pool[i];
			pool.RemoveIndex(i);
			poolHash.RemoveIndex(hash, i);
			return;
		}
	}
}

void koStrPool::ReleaseAll() {
	for (int i = 0; i < pool.Num(); i++) {
		pool[i]->numUsers = 0;
		delete pool[i];
	}
	pool.Clear();
	poolHash.Free();
}

size_t koStrPool::MemoryUsed() const {
	size_t total = sizeof(pool) + static_cast<size_t>(pool.NumAllocated()) * sizeof(koPoolStr *);
	total += sizeof(poolHash) + 4 * static_cast<size_t>(poolHash.GetHashSize() + poolHash.GetIndexSize());
	for (int i = 0; i < pool.Num(); i++) {
		total += pool[i]->MemoryUsed();
	}
	return total;
}
