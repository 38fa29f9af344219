#include "shell/message_dialog.hpp"

#include <memory>

#include "platform/glib_owned.hpp"

namespace ormelvik::shell {

namespace {

struct Pending {
  std::vector<std::string> labels;
  // Given for a response that is no button's index; may be empty.
  std::string cancel;
  std::function<void(std::string)> done;
};

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto pending = GlibOwned<Pending>::Take(data);
  // One answer only: later signals find nothing to call.
  g_signal_handlers_disconnect_by_data(dialog, data);
  std::string label = response >= 0 && static_cast<std::size_t>(response) < pending->labels.size()
                          ? pending->labels[static_cast<std::size_t>(response)]
                          : pending->cancel;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(std::move(label));
}

// Destroyed without an answer (its window went away): the caller must not
// wait for ever, so the dialog counts as closed.
void OnDestroy(GtkWidget* dialog, gpointer data) {
  auto pending = GlibOwned<Pending>::Take(data);
  g_signal_handlers_disconnect_by_data(dialog, data);
  pending->done(pending->cancel);
}

}  // namespace

std::vector<std::string> DialogButtons(const MessageDialogOptions& options) {
  if (!options.buttons.empty()) return options.buttons;
  if (options.type == "question") return {"Oui", "Non"};
  return {"OK"};
}

std::string MnemonicSafe(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    // "a_b" becomes "a__b".
    if (c == '_') out += '_';
  }
  return out;
}

void ShowMessageDialog(GtkWindow* parent, const MessageDialogOptions& options,
                       std::function<void(std::string)> done) {
  auto labels = DialogButtons(options);
  bool question = options.type == "question";
  std::string cancel = options.cancelButton;
  std::string preferred = options.defaultButton;
  if (options.buttons.empty() && question) {
    if (cancel.empty()) cancel = "Non";
    if (preferred.empty()) preferred = "Oui";
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", options.title.c_str());
  if (!options.message.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), MnemonicSafe(labels[i]).c_str(), static_cast<gint>(i));
    if (!preferred.empty() && labels[i] == preferred)
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(i));
  }
  // Taken back by whichever of the two signals comes first.
  gpointer pending = GlibOwned<Pending>::New(std::move(labels), std::move(cancel), std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnDestroy), pending);
  gtk_widget_show_all(dialog);
}

}  // namespace ormelvik::shell
