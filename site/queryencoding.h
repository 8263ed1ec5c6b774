#pragma once

#include <QList>
#include <QPair>
#include <QString>

// A request's query built from its items' values, every character of them encoded, so that
// a service's form decoder reads each value exactly as it was given ("&", "+", "#", "%").
namespace QueryEncoding {

using Items = QList<QPair<QString, QString>>;

// "key=value&key=value" in its encoded form, for QUrl::setQuery in strict mode.
QString encoded(const Items &items);

} // namespace QueryEncoding
