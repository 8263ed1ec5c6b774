/*
 * The constructor splits the raw query once into decoded key and value pairs, in order; contains,
 * value and number then scan that list from the front, so the first of a repeated key wins.
 */
#include "localsite/formquery.h"

namespace LocalSite {

FormQuery::FormQuery(const QByteArray &rawQuery)
{
    for (const QByteArray &item : rawQuery.split('&')) {
        if (item.isEmpty())
            continue;
        const int equals = item.indexOf('=');
        // An item with no "=" becomes a key with a null value, so contains finds it while value
        // returns that empty value, not the fallback.
        if (equals < 0)
            items_.append({decode(item), QString()});
        else
            items_.append({decode(item.left(equals)), decode(item.mid(equals + 1))});
    }
}

bool FormQuery::contains(const QString &key) const
{
    for (const auto &item : items_) {
        if (item.first == key)
            return true;
    }
    return false;
}

QString FormQuery::value(const QString &key, const QString &fallback) const
{
    for (const auto &item : items_) {
        if (item.first == key)
            return item.second;
    }
    return fallback;
}

qint64 FormQuery::number(const QString &key, qint64 fallback) const
{
    bool ok = false;
    const qint64 n = value(key).trimmed().toLongLong(&ok);
    return ok ? n : fallback;
}

QString FormQuery::decode(QByteArray encoded)
{
    // "+" is turned into a space before percent decoding, so "%2B" still yields a literal plus.
    encoded.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
}

} // namespace LocalSite
