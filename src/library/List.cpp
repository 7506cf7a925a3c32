/*
 * Gives strings, pooled strings and pointers to them their comparison functions, and sorts lists
 * of strings. The comparisons hand the texts to koStr::Icmp or koStr::IcmpPath. The string sort
 * orders pointers first and copies each string once, into its final place.
 */
#include "library/List.h"

#include "library/Str.h"
#include "library/StrPool.h"

template <>
int koListSortCompare<koStr>(const koStr* a, const koStr* b) {
    return koStr::Icmp(a->c_str(), b->c_str());
}

template <>
int koListSortCompare<koStr*>(koStr* const* a, koStr* const* b) {
    return koStr::Icmp((*a)->c_str(), (*b)->c_str());
}

template <>
int koListSortCompare<const koPoolStr*>(const koPoolStr* const* a, const koPoolStr* const* b) {
    return koStr::Icmp((*a)->c_str(), (*b)->c_str());
}

template <>
int koListSortCompare<koPoolStr*>(koPoolStr* const* a, koPoolStr* const* b) {
    return koStr::Icmp((*a)->c_str(), (*b)->c_str());
}

template <>
int koListSortComparePaths<koStr>(const koStr* a, const koStr* b) {
    return koStr::IcmpPath(a->c_str(), b->c_str());
}

template <>
int koListSortComparePaths<koStr*>(koStr* const* a, koStr* const* b) {
    return koStr::IcmpPath((*a)->c_str(), (*b)->c_str());
}

template <>
void koList<koStr>::Sort(cmp_t /*compare*/) {
    if (count < 2) {
        return;
    }
    koList<koStr*> order;
    order.SetNum(count);
    for (int i = 0; i < count; i++) {
        order[i] = &elements[i];
    }
    order.Sort(koListSortCompare<koStr*>);

    // The pointers in order refer to this list's own slots, so those must stay untouched until
    // each string is copied.
    koList<koStr> sorted(growStep);
    for (int i = 0; i < count; i++) {
        sorted.Append(*order[i]);
    }
    Swap(sorted);
}
