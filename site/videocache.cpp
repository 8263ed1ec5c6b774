/*
 * Maps the chart cache onto the settings store: each video identifier is a key whose value is a
 * hash of title, duration and webpage, and identifiers that are setting keys are neither read nor
 * written.
 */
#include "site/videocache.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QVariantHash>

namespace {

const QLatin1String kTitle("title");
const QLatin1String kDuration("duration");
const QLatin1String kWebpage("webpage");

} // namespace

std::optional<VideoCache::Entry> VideoCache::entry(const QString &id)
{
    // A setting's key is never read as an entry, so a setting's value cannot show up as a video.
    if (SettingsKeys::isSettingKey(id))
        return std::nullopt;
    const QVariantHash hash = SettingsStore::instance()->provisionalValue(id).toHash();
    // A missing key, or a value that is no hash, converts to an empty hash.
    if (hash.isEmpty())
        return std::nullopt;
    // A missing title reads as empty and a missing duration as 0; the webpage is parsed
    // tolerantly.
    return Entry {hash.value(kTitle, QString()).toString(),
                  hash.value(kDuration, QStringLiteral("0")).toInt(),
                  QUrl(hash.value(kWebpage, QString()).toString(), QUrl::TolerantMode)};
}

bool VideoCache::store(const QString &id, const Entry &entry)
{
    // An empty identifier is refused as well, so nothing is written under an empty key.
    if (id.isEmpty() || SettingsKeys::isSettingKey(id))
        return false;
    SettingsStore::instance()->setValue(id,
                                        QVariantHash {{kTitle, entry.title},
                                                      {kDuration, entry.duration},
                                                      {kWebpage, entry.webpage}});
    return true;
}

void VideoCache::flush()
{
    SettingsStore::instance()->flush();
}

bool VideoCache::isOpen()
{
    return SettingsStore::instance()->isOpen();
}

void VideoCache::open()
{
    SettingsStore::instance();
}
