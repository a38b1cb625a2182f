/*
 * Holds one process-wide catalog pointer in an atomic: null until set, replaced by a later set,
 * never freed here.
 */
#include "db/sql/custom_functions.h"

#include <atomic>

namespace cairn {
namespace {
std::atomic<TCustomFunctionCatalog*> g_catalog{nullptr};
}  // namespace

void SetCustomFunctionCatalog(TCustomFunctionCatalog* catalog) {
  g_catalog.store(catalog);
}

TCustomFunctionCatalog* CustomFunctionCatalog() {
  return g_catalog.load();
}

}  // namespace cairn
