#pragma once

// The process's limit of open files. A download list of many rows holds many files at once,
// and desktop sessions start programs with a soft limit far below what the system allows.
namespace OpenFileLimit {

// Raises the soft limit of open files to the hard limit; does nothing where there is no such
// limit, or when the soft limit is there already. False when the system refused the raise.
bool raiseToHardLimit();

} // namespace OpenFileLimit
