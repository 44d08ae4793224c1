// Runs a task on the loop that owns a GLib main context, through an idle source: never on the
// caller's thread, also when called from that loop (g_main_context_invoke would run the task at
// once on the caller's thread while no loop owns the context).
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace quillfern::platform {

inline void invokeOnContext(GMainContext* context, std::function<void()> task,
                            int priority = G_PRIORITY_DEFAULT) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace quillfern::platform
