#pragma once

#include <QObject>

class QTimer;

class SettingsStore;

// The settings store's worker on the store's thread: the first read, then the writes, a
// while after the first change of a series or at once when flushed. Its end, the last of the
// program's threads, writes what is left before the thread stops.
class SettingsWriter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsWriter)

public:
    explicit SettingsWriter(SettingsStore *store);
    ~SettingsWriter() override;

public slots:
    void load();
    // A change waits: written when the series has settled.
    void changed();
    void flush();

private:
    SettingsStore *const store_;
    QTimer *const settle_;
};
