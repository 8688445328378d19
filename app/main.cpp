// Start-up: the toolkit application, the message catalogue, the saved font, the
// main window and the event loop (rebuilt after a font change).
#include <clocale>
#include <csignal>

#include "app/message_catalog.h"
#include "app/mox_main.h"
#include "app/mox_names.h"

int main(int argc, char** argv) {
  setlocale(LC_ALL, "");
  // FAT and exFAT times are local time: the zone is looked up once, not on
  // every conversion.
  PinLocalTimeZone();
  // A host file past the user's file-size limit fails its write (EFBIG), which
  // the extraction reports, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  FX::FXApp* app = new FX::FXApp("MOX", "oyvo");
  app->init(argc, argv, true);
  // Without its texts the program cannot speak: end quietly.
  if (g_messageCatalog.Load("moxmsg.txt") != CATALOG_OK) {
    delete app;
    return 1;
  }
  ApplySavedFont(app);
  CMoxMain* window = new CMoxMain(app);
  // The toolkit has taken its own options; one argument left is the image to open.
  if (argc == 2) window->SetStartupPath(argv[1]);
  app->create();
  int rc = RunMainWindowLoop(app, &window);
  setlocale(LC_ALL, "C");
  delete app;
  return rc;
}
