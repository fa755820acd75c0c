#pragma once

#include "core/AppContext.h"

#include <QJsonArray>
#include <QList>

// The supported-model list as a front end uses it: the server's reply, or, when the server gave
// none, the copy kept from an earlier run in the per-user settings (group "jsondata": "datalist"
// and its digest "md5sum"). The window and the command line keep the one cache.
namespace ModelListCache {

// The list to use for a collection reply: the reply when the server answered (received), else the
// cached list. A received, non-empty list that differs from the cache replaces it.
QJsonArray resolve(const QJsonArray& reply, bool received);

// The cached list alone (empty when none was kept or it is unreadable).
QJsonArray cached();

// The model records of a list, in its order; elements that are not objects are left out.
QList<ModelInfo> records(const QJsonArray& list);

} // namespace ModelListCache
