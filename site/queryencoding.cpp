/*
 * Joins each item's percent-encoded key and value with "=" and each item with "&", in the items'
 * order.
 */
#include "site/queryencoding.h"

#include <QUrl>

QString QueryEncoding::encoded(const Items &items)
{
    QByteArray query;
    for (const QPair<QString, QString> &item : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    // Percent-encoded bytes are all ASCII, so reading them as Latin-1 leaves them unchanged.
    return QString::fromLatin1(query);
}
