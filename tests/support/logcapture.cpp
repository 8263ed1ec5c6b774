/*
 * Keeps the messages of the default logging category in one process-wide list guarded by a mutex.
 * The constructor clears that list and installs handler(), which records while a capture is active
 * and passes messages on to the earlier handler. Debug messages are passed on only when
 * TANDREL_TEST_LOG is set. The destructor puts the earlier handler back and clears the list.
 * Because all of this state is global, two captures alive at once share a single list.
 */
#include "logcapture.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QTest>

namespace TestSupport {

namespace {
QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
bool g_active = false;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker locker(&g_mutex);
        // A plain qDebug() has the category "default"; messages from named categories are not
        // recorded.
        if (g_active && (!context.category || qstrcmp(context.category, "default") == 0))
            g_lines.append(message);
    }
    // Called once the lock is released, so the earlier handler does not run while g_mutex is held.
    if (g_previous && (type != QtDebugMsg || qEnvironmentVariableIsSet("TANDREL_TEST_LOG")))
        g_previous(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker locker(&g_mutex);
    g_lines.clear();
    g_active = true;
    previous_ = qInstallMessageHandler(handler);
    g_previous = previous_;
}

LogCapture::~LogCapture()
{
    // The handler is removed before the lock is taken, so messages arriving afterwards go only to
    // the earlier handler.
    qInstallMessageHandler(previous_);
    QMutexLocker locker(&g_mutex);
    g_active = false;
    g_lines.clear();
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&g_mutex);
    return g_lines;
}

void LogCapture::clear()
{
    QMutexLocker locker(&g_mutex);
    g_lines.clear();
}

int LogCapture::count(const QString &line) const
{
    return lines().count(line);
}

QStringList LogCapture::startingWith(const QString &prefix) const
{
    QStringList result;
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            result.append(line);
    }
    return result;
}

bool LogCapture::anyContains(const QString &fragment) const
{
    for (const QString &line : lines()) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

bool LogCapture::waitFor(const QString &line, int timeoutMs, bool prefix)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so a timeout of 0 still checks once; qWait(10)
    // runs the event loop between checks.
    forever {
        if (prefix ? !startingWith(line).isEmpty() : contains(line))
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
}

} // namespace TestSupport
