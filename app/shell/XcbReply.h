// An xcb reply that frees itself with its scope.
#pragma once

#include <cstdlib>

namespace tovik {

template <typename Reply>
struct XcbReply {
    Reply* reply;
    ~XcbReply() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};
// Spelled out for compilers without deduction from an aggregate's members (clang before 17).
template <typename Reply>
XcbReply(Reply*) -> XcbReply<Reply>;

}  // namespace tovik
