#pragma once

#include <QObject>
#include <QStringList>

// A source of search-term completions. Each implementation declares and emits its own
// ready(QStringList), once for every answer that ends (an empty list when it failed).
class Suggester : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Suggester)

public:
    using QObject::QObject;

    virtual void suggest(const QString &query) = 0;

signals:
    // Never emitted: each implementation declares and emits a ready() of its own, and their
    // meta-object tables keep both, so connect on the implementation, by name or through its
    // own type (&YouTubeSuggest::ready); a connection to &Suggester::ready never fires.
    void ready(const QStringList &suggestions);
};
