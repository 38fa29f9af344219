#include "shell/desktop_notifications.hpp"

#include <gio/gio.h>

#include <cstring>

#include "shell/bring_forward.hpp"
#include "shell/clipboard/focused_clipboard.hpp"

namespace ormelvik::shell {

namespace {

constexpr const char* kWindowKey = "ormelvik-notified-window";
constexpr const char* kUploadNotice = "upload";
constexpr const char* kSignInNotice = "sign-in";
constexpr std::size_t kPreviewWords = 12;
constexpr std::size_t kPreviewBytes = 120;

// The window the actions act on, held weakly: a notification may be
// clicked after the window closed.
GtkWindow* NotifiedWindow(GApplication* app) {
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(app), kWindowKey));
  return ref ? static_cast<GtkWindow*>(g_weak_ref_get(ref)) : nullptr;
}

void OnPresent(GSimpleAction*, GVariant*, gpointer app) {
  if (GtkWindow* window = NotifiedWindow(G_APPLICATION(app))) {
    BringForward(window);
    g_object_unref(window);
  }
}

void OnCopyLink(GSimpleAction*, GVariant* text, gpointer app) {
  GtkWindow* window = NotifiedWindow(G_APPLICATION(app));
  if (!window) return;
  BringForward(window);
  // Goes in now where the display lets it, else once the window has the
  // focus that BringForward asked for.
  CopyWhenFocused(window, g_variant_get_string(text, nullptr));
  g_object_unref(window);
}

// The window's application, with the actions the notifications name;
// null when there is none to send a notification through.
GApplication* ApplicationOf(GtkWindow* window) {
  GtkApplication* gtk_app = gtk_window_get_application(window);
  if (!gtk_app) return nullptr;
  GApplication* app = G_APPLICATION(gtk_app);
  if (!g_application_get_is_registered(app) || g_application_get_is_remote(app)) return nullptr;
  if (!g_object_get_data(G_OBJECT(app), kWindowKey)) {
    auto* ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, window);
    g_object_set_data_full(G_OBJECT(app), kWindowKey, ref, [](gpointer data) {
      g_weak_ref_clear(static_cast<GWeakRef*>(data));
      g_free(data);
    });
    const GActionEntry actions[] = {
        {"present", OnPresent, nullptr, nullptr, nullptr, {}},
        {"copy-link", OnCopyLink, "s", nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(app), actions, G_N_ELEMENTS(actions), app);
  }
  return app;
}

void Send(GApplication* app, const char* id, const char* title, const std::string& body,
          const std::optional<std::string>& copyable) {
  g_autoptr(GNotification) notice = g_notification_new(title);
  if (!body.empty()) g_notification_set_body(notice, body.c_str());
  g_notification_set_default_action(notice, "app.present");
  if (copyable)
    g_notification_add_button_with_target_value(notice, "Copier le lien", "app.copy-link",
                                                g_variant_new_string(copyable->c_str()));
  g_application_send_notification(app, id, notice);
}

}  // namespace

std::string FirstWords(const std::string& text) {
  g_auto(GStrv) words = g_strsplit_set(text.c_str(), " \t\r\n", -1);
  std::string preview;
  std::size_t taken = 0;
  bool cut = false;
  for (gchar** word = words; *word; ++word) {
    if (!**word) continue;
    if (taken == kPreviewWords || preview.size() + strlen(*word) > kPreviewBytes) {
      cut = true;
      break;
    }
    if (!preview.empty()) preview += ' ';
    preview += *word;
    ++taken;
  }
  if (preview.empty() && !text.empty()) {
    // One word longer than the preview (an address alone): its start,
    // cut between characters.
    const gchar* end = text.c_str();
    while (*end && static_cast<std::size_t>(g_utf8_next_char(end) - text.c_str()) <= kPreviewBytes)
      end = g_utf8_next_char(end);
    preview.assign(text.c_str(), end);
    cut = *end != '\0';
  }
  if (cut) preview += "…";
  return preview;
}

void NotifyUploadEnded(GtkWindow* window, const std::optional<std::string>& linkText) {
  GApplication* app = ApplicationOf(window);
  if (!app) return;
  if (linkText) Send(app, kUploadNotice, "Lien prêt", FirstWords(*linkText), linkText);
  else
    Send(app, kUploadNotice, "Une erreur est survenue.", "Vos fichiers n’ont pas pu être envoyés.",
         std::nullopt);
}

void NotifySignedIn(GtkWindow* window) {
  GApplication* app = ApplicationOf(window);
  if (!app) return;
  Send(app, kSignInNotice, "Connexion réussie", "Revenez dans ormel.vik pour envoyer vos fichiers.",
       std::nullopt);
}

}  // namespace ormelvik::shell
