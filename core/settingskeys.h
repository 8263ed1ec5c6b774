#pragma once

#include <QString>
#include <QStringView>

// Keys of the program's own settings. The chart listing's cache shares the settings store
// with them, so its entries must stay off these keys.
namespace SettingsKeys {

// The directory the downloads are saved in.
inline constexpr char kDownloadsLocation[] = "downloadsLocation";
// The stream definition that the watch-page path prefers ("360p", ...).
inline constexpr char kDefinition[] = "definition";

// `key` names one of the settings above. Some settings stores (the Windows registry) ignore
// the case of keys.
inline bool isSettingKey(QStringView key)
{
    for (const char *setting : {kDownloadsLocation, kDefinition}) {
        if (key.compare(QLatin1String(setting), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace SettingsKeys
