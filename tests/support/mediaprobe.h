#pragma once

#include <QString>

namespace TestSupport {

// The duration in seconds that ffprobe reads from a media file; -1 when it cannot.
double mediaDuration(const QString &path);
// Whether the media file lasts `seconds`, as near as a conversion keeps it.
bool lasts(const QString &path, double seconds);

} // namespace TestSupport
