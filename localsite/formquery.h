#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace LocalSite {

// The query of a request as a form decoder reads it: items split at "&", the key from the
// value at the first "=", "+" and %xx decoded (UTF-8).
class FormQuery final
{
public:
    explicit FormQuery(const QByteArray &rawQuery);

    bool contains(const QString &key) const;
    // The first value of `key`; `fallback` when the key is absent.
    QString value(const QString &key, const QString &fallback = QString()) const;
    // The first value of `key` as a decimal number; `fallback` when absent or no number.
    qint64 number(const QString &key, qint64 fallback) const;

    static QString decode(QByteArray encoded);

private:
    QList<QPair<QString, QString>> items_;
};

} // namespace LocalSite
