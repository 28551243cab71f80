#pragma once
// One owner for a GVariant reference. Take floating values with g_variant_ref_sink first.
#include <glib.h>

#include <memory>

namespace quintell::shell::gtk {

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace quintell::shell::gtk
