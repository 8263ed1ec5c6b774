#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class NetworkReply;

// A source of search-term completions. Each implementation declares and emits its own
// ready(QStringList), once for the answer to its last request that ends (an empty list when
// it failed); an earlier request still on its way is given up.
class Suggester : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Suggester)

public:
    // The service sends ten; more would only make the pop-up taller than the screen.
    static constexpr int kMaxSuggestions = 20;
    // The service's answers hold a few kilobytes; a larger one is no list of completions.
    static constexpr qsizetype kMaxAnswerBytes = 256 * 1024;

    using QObject::QObject;

    virtual void suggest(const QString &query) = 0;

signals:
    // Never emitted: each implementation declares and emits a ready() of its own, and their
    // meta-object tables keep both, so connect on the implementation, by name or through its
    // own type (&YouTubeSuggest::ready); a connection to &Suggester::ready never fires.
    void ready(const QStringList &suggestions);

protected:
    // An answer to an older term that ends after the answer to a newer one would replace
    // the completions of what the field holds now; and a slow service would keep each
    // request given up that way on one of the host's few connections, until completions
    // queue behind them.
    void awaitAnswerFrom(NetworkReply *request);
    // True for the answer of the last request, and for an answer handed in directly.
    bool isAwaited(const QObject *answerSender) const;

private:
    QPointer<NetworkReply> lastRequest_;
};
