/*
 * Holds the search terms exactly as given, with no trimming or encoding.
 */
#include "site/searchcriteria.h"

void SearchCriteria::setKeywords(const QString &keywords)
{
    keywords_ = keywords;
}
