#pragma once

#include <QString>

namespace TestSupport {

// The duration in seconds that ffprobe reads from a media file; -1 when it cannot.
double mediaDuration(const QString &path);

} // namespace TestSupport
