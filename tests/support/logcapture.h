#pragma once

#include <QStringList>
#include <QtGlobal>

namespace TestSupport {

// Records the debug log while it lives, one entry per message as qDebug() formatted it
// (items separated by one blank, strings in double quotes). Messages still reach the
// handler that was installed before, so a failing test shows its log.
class LogCapture final
{
public:
    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    void clear();

    int count(const QString &line) const;
    bool contains(const QString &line) const { return count(line) > 0; }
    QStringList startingWith(const QString &prefix) const;
    bool anyContains(const QString &fragment) const;

    // Runs the event loop until a line equal to `line` (or starting with it, when
    // `prefix` is set) has been logged, at most `timeoutMs`.
    bool waitFor(const QString &line, int timeoutMs = 30000, bool prefix = false);

private:
    QtMessageHandler previous_ = nullptr;
};

} // namespace TestSupport
