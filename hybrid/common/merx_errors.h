// Error numbers of the layer itself, carried in replies next to the system's errno values.
#pragma once

inline constexpr int MERX_ERR_INVALID_PARAMETER = -34966;  // missing or invalid request variable, unknown command
inline constexpr int MERX_ERR_VERSION_MISMATCH = -34967;   // protocol version mismatch or missing version
inline constexpr int MERX_ERR_INVALID_PROCESS = -34991;    // process invalid or not in the process table
inline constexpr int MERX_ERR_NUMA_NODE = -34992;          // NUMA node out of range
inline constexpr int MERX_ERR_XFER_FAILED = -34998;        // the file transfer failed
