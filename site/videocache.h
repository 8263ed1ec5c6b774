#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The chart listing's cache: one entry per video ever listed, a view of the settings store
// under the video's identifier. Each entry stands in the store as it always has, a hash of
// "title", "duration" and "webpage"; the program's own settings stand beside them, and no
// identifier may take one of their keys.
class VideoCache final
{
public:
    struct Entry
    {
        QString title;
        int duration = 0;
        QUrl webpage;
    };

    // The entry under `id`; none when the store has none, or no hash with anything in it.
    // Before the store has indexed its file, maybe none where it has one (see
    // SettingsStore::provisionalValue()): the listing fetches it again.
    static std::optional<Entry> entry(const QString &id);
    // Refused (false) for the key of one of the program's settings.
    static bool store(const QString &id, const Entry &entry);
    // Writes the stored entries from the next turn of the store's thread.
    static void flush();

    // Starts the store's first read, when nothing has yet.
    static void open();
    // The store has its file in memory and entry() answers; SettingsStore::opened() tells
    // when.
    static bool isOpen();
};
