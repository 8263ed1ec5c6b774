#pragma once

#include <QtGlobal>

#include <linux/capability.h>

namespace TestSupport {

// A root test run gives up, for this thread and the threads of the worker threads' pool (where the
// rows make their files), its power to write where the modes forbid it, so that a
// read-only directory is one for the program as for any other user. Child processes get it
// back: they start afresh as root.
class ScopedFilePermissionsObeyed final
{
public:
    ScopedFilePermissionsObeyed();
    ~ScopedFilePermissionsObeyed();
    Q_DISABLE_COPY_MOVE(ScopedFilePermissionsObeyed)

private:
    __user_cap_header_struct header_ {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] {};
    bool dropped_ = false;
};

} // namespace TestSupport
