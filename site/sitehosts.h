#pragma once

// The hosts of the video site's services. localsite serves the same names, so the
// program reaches it through its ordinary proxy setting.
namespace SiteHosts {

// Watch pages, the chart page and the video-information service.
inline constexpr char kSite[] = "www.youtube.com";
// The video feed (search and single entries).
inline constexpr char kFeed[] = "gdata.youtube.com";
// The search-suggestion service.
inline constexpr char kSuggest[] = "suggestqueries.google.com";

} // namespace SiteHosts
