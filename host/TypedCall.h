// TypedCall.h: calls a registered plug-in function through its exact C type.
//
// The argument kinds are known only at run time (from the parsed declaration),
// so a template peels one slot at a time and ends in a call through a function
// pointer of exactly those parameter types. It never calls through a varargs or
// a uniform signature: floating-point values travel in other registers, and a
// 32-bit result leaves the upper half of the return register undefined.
// Methods take at most kMaxMethodSlots arguments (self included), each a 32-bit
// integer or a pointer; floats occur only as property values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "plugin/plugin_interface.h"

namespace standin::detail {

inline constexpr size_t kMaxMethodSlots = 6;

struct Slot {
    enum Kind { Int, Ptr } kind = Int;
    int32_t i = 0;
    void* p = nullptr;
    static Slot OfInt(int32_t v) { return Slot{Int, v, nullptr}; }
    static Slot OfPtr(void* v) { return Slot{Ptr, 0, v}; }
};

template <typename R, typename... A>
R CallPeel(HostProc fn, const Slot* slots, size_t n, A... a) {
    constexpr size_t have = sizeof...(A);
    if constexpr (have < kMaxMethodSlots) {
        if (n > have) {
            const Slot& s = slots[have];
            if (s.kind == Slot::Int) return CallPeel<R, A..., int32_t>(fn, slots, n, a..., s.i);
            return CallPeel<R, A..., void*>(fn, slots, n, a..., s.p);
        }
    }
    return reinterpret_cast<R (*)(A...)>(fn)(a...);
}

// Calls `fn` with `n` slots (n <= kMaxMethodSlots) and result type R
// (void, int32_t or void*).
template <typename R>
R CallWithSlots(HostProc fn, const Slot* slots, size_t n) {
    if (n > kMaxMethodSlots) throw std::logic_error("too many arguments");
    return CallPeel<R>(fn, slots, n);
}

template <typename T>
T CallGetter(HostProc fn, HostObject self, intptr_t param) {
    return reinterpret_cast<T (*)(HostObject, intptr_t)>(fn)(self, param);
}

template <typename T>
void CallSetter(HostProc fn, HostObject self, intptr_t param, T value) {
    reinterpret_cast<void (*)(HostObject, intptr_t, T)>(fn)(self, param, value);
}

}  // namespace standin::detail
