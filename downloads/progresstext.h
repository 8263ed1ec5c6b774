#pragma once

#include <QString>
#include <QtGlobal>

// What a row shows and answers of its transfer's progress: the information label's text, when
// the bar and the label may change again, the rate and the time left. Pure: the row gives the
// figures, these give the answers.
namespace ProgressText {

// What the information label tells of the stream.
struct Progress
{
    qint64 received = 0; // bytes of the stream the row has, a resumed start included
    qint64 total = 0; // the whole stream's size, when lengthKnown
    bool lengthKnown = false; // an answer gave the stream's size
    bool finished = false; // the conversion has completed
};

QString infoText(const Progress &progress);

// The bar and the label change at the first report, then at the first one that comes more
// than the interval after the last change.
bool updateDue(bool updatedBefore, qint64 msecsSinceUpdate);

// Bytes per second since the request left, -1 once the bar is full.
double currentSpeed(bool downloading, qint64 received, qint64 msecs);
// Seconds left at `speed` for `remaining` bytes, never less than 1; -1 once the bar is full.
double remainingTime(bool downloading, qint64 remaining, double speed);

} // namespace ProgressText
