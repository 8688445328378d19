// Start-up: the toolkit application and the main window.
#include <fox-1.6/fx.h>

int main(int argc, char** argv) {
  FX::FXApp app("MOX", "oyvo");
  app.init(argc, argv);
  FX::FXMainWindow* win = new FX::FXMainWindow(&app, "MOX", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 640, 480);
  app.create();
  win->show(FX::PLACEMENT_SCREEN);
  return app.run();
}
