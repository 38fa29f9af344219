#pragma once
// Data that GLib holds for a callback (a source, a signal handler, an
// object's data, a task): made here and freed here, by the notify GLib is
// handed with it. The one place where such data is allocated and deleted,
// so that the type a callback reads and the type its notify frees cannot
// drift apart.
//
//   g_idle_add_full(prio, Run, GlibOwned<Job>::New(job), GlibOwned<Job>::Free);
//   ... Run(gpointer data) { GlibOwned<Job>::Of(data).Do(); ... }
//
// Data that a one-shot callback owns once it runs (no notify: GLib only
// passes it on) is taken back with Take.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace ormelvik {

template <class T>
struct GlibOwned {
  template <class... Args>
  static gpointer New(Args&&... args) {
    return new T(std::forward<Args>(args)...);
  }
  static T& Of(gpointer data) { return *static_cast<T*>(data); }
  // A GDestroyNotify.
  static void Free(gpointer data) { delete static_cast<T*>(data); }
  // A GClosureNotify, for g_signal_connect_data.
  static void FreeClosure(gpointer data, GClosure*) { Free(data); }
  static std::unique_ptr<T> Take(gpointer data) { return std::unique_ptr<T>(static_cast<T*>(data)); }
};

}  // namespace ormelvik
