#pragma once

// Keys of the program's own settings. The chart listing's cache shares the settings store
// with them, so its entries must stay off these keys.
namespace SettingsKeys {

// The directory the downloads are saved in.
inline constexpr char kDownloadsLocation[] = "downloadsLocation";

} // namespace SettingsKeys
