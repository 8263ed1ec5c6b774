#pragma once

#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>

namespace TestSupport {

// Records a signal's emissions, with their arguments, on the thread that made it, whichever thread
// emits the signal. QSignalSpy records on the emitting thread, so a test that reads it while a
// worker thread emits races with the worker.
class QueuedSignalSpy final : public QObject
{
public:
    template<typename Sender, typename... Args>
    QueuedSignalSpy(const Sender *sender, void (Sender::*signal)(Args...))
    {
        connect(
            sender, signal, this,
            [this](Args... args) {
                emitted_.append(QList<QVariant> {QVariant::fromValue(args)...});
            },
            Qt::QueuedConnection);
    }

    bool isEmpty() const { return emitted_.isEmpty(); }
    qsizetype count() const { return emitted_.size(); }
    const QList<QVariant> &first() const { return emitted_.first(); }
    void clear() { emitted_.clear(); }
    // True once the signal is heard again within `timeout` ms.
    bool wait(int timeout)
    {
        const qsizetype before = emitted_.size();
        return QTest::qWaitFor([&] { return emitted_.size() > before; }, timeout);
    }

private:
    QList<QList<QVariant>> emitted_;
};

} // namespace TestSupport
