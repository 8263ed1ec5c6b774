#pragma once

#include "localsite/localsite.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The bodies of the services' answers, built from the catalog.
namespace LocalSite::Pages {

inline constexpr char kAtomNamespace[] = "http://www.w3.org/2005/Atom";
inline constexpr char kMediaNamespace[] = "http://search.yahoo.com/mrss/";
inline constexpr char kYouTubeNamespace[] = "http://gdata.youtube.com/schemas/2007";
inline constexpr char kOpenSearchNamespace[] = "http://a9.com/-/spec/opensearch/1.1/";
inline constexpr char kGDataNamespace[] = "http://schemas.google.com/g/2005";

struct FeedPage
{
    QString query;
    int totalResults = 0;
    int startIndex = 1;
    int maxResults = 25;
    QList<const CatalogVideo *> entries;
};

// An Atom feed of the search's entries with openSearch totals.
QByteArray feed(const FeedPage &page);
// A document whose root is the one entry.
QByteArray entry(const CatalogVideo &video);
// The chart page: a video-title link for each identifier, in order.
QByteArray chart(const Catalog &catalog, const QStringList &ids, const QString &date, int page);
// The video-information answer for the variant `el` ("embedded", "vevo", "detailpage", "").
QByteArray videoInfo(const CatalogVideo *video, const QString &requestedId, const QString &el);
// The suggestion service's XML.
QByteArray suggestions(const QStringList &completions);

// A value in form encoding: UTF-8, percent-encoded, blanks as "+".
QByteArray formEncoded(const QString &value);

} // namespace LocalSite::Pages
