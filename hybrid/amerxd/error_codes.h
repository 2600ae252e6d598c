// The layer's own negative error numbers, carried in replies (and in errno by the directory operations).
#pragma once

namespace amerxd {

inline constexpr int kErrInvalidParameter = -34966;  // missing or invalid request variable, unknown command
inline constexpr int kErrVersionMismatch = -34967;   // ping: missing or wrong version
inline constexpr int kErrInvalidProcess = -34991;    // process invalid or not in the process table
inline constexpr int kErrNumaNode = -34992;          // NUMA node out of range
inline constexpr int kErrTransferFailed = -34998;    // file transfer failed

}  // namespace amerxd
