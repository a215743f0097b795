// kalvoren-cancelling-agent PID: a polkit authentication agent for one process that dismisses
// every prompt, as a person pressing Cancel would. It prints "ready" once polkitd knows it and a
// line "asked: MESSAGE" for each prompt, and runs until SIGTERM or SIGINT.
#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <glib-unix.h>
#include <polkitagent/polkitagent.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct {
  PolkitAgentListener parent;
} CancellingListener;
typedef struct {
  PolkitAgentListenerClass parent_class;
} CancellingListenerClass;

G_DEFINE_TYPE(CancellingListener, cancelling_listener, POLKIT_AGENT_TYPE_LISTENER)

static void initiate_authentication(PolkitAgentListener* listener, const gchar* action_id, const gchar* message,
                                    const gchar* icon_name, PolkitDetails* details, const gchar* cookie,
                                    GList* identities, GCancellable* cancellable, GAsyncReadyCallback callback,
                                    gpointer user_data) {
  (void)action_id, (void)icon_name, (void)details, (void)cookie, (void)identities, (void)cancellable;
  printf("asked: %s\n", message);
  fflush(stdout);
  GTask* task = g_task_new(listener, NULL, callback, user_data);
  g_task_return_new_error(task, POLKIT_ERROR, POLKIT_ERROR_CANCELLED, "dismissed");
  g_object_unref(task);
}

static gboolean initiate_authentication_finish(PolkitAgentListener* listener, GAsyncResult* result, GError** error) {
  (void)listener;
  return g_task_propagate_boolean(G_TASK(result), error);
}

static void cancelling_listener_init(CancellingListener* self) { (void)self; }

static void cancelling_listener_class_init(CancellingListenerClass* klass) {
  PolkitAgentListenerClass* listener_class = POLKIT_AGENT_LISTENER_CLASS(klass);
  listener_class->initiate_authentication = initiate_authentication;
  listener_class->initiate_authentication_finish = initiate_authentication_finish;
}

static gboolean quit(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  char* end = NULL;
  const long pid = argc == 2 ? strtol(argv[1], &end, 10) : 0;
  if (pid <= 0 || *end != '\0') {
    fprintf(stderr, "usage: kalvoren-cancelling-agent PID\n");
    return 2;
  }
  GError* error = NULL;
  PolkitSubject* subject = polkit_unix_process_new_for_owner((gint)pid, 0, -1);
  PolkitAgentListener* listener = g_object_new(cancelling_listener_get_type(), NULL);
  gpointer registration = polkit_agent_listener_register(listener, POLKIT_AGENT_REGISTER_FLAGS_NONE, subject,
                                                         "/org/kalvoren/CancellingAgent", NULL, &error);
  if (!registration) {
    fprintf(stderr, "kalvoren-cancelling-agent: cannot register for process %ld: %s\n", pid, error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  printf("ready\n");
  fflush(stdout);
  g_main_loop_run(loop);
  // No unregistering: polkitd forgets the agent when its connection closes, and by now the
  // process it served may be gone, which unregistering would warn about.
  (void)registration;
  g_main_loop_unref(loop);
  g_object_unref(listener);
  g_object_unref(subject);
  return 0;
}
