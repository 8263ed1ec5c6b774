#pragma once

#include "site/suggester.h"

// Completions from the search-suggestion service, one request per call.
class YouTubeSuggest final : public Suggester
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(YouTubeSuggest)

public:
    using Suggester::Suggester;

    void suggest(const QString &query) override;

signals:
    void ready(const QStringList &suggestions);

public slots:
    void handleNetworkData(const QByteArray &bytes);
};
