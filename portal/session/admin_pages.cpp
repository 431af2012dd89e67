/*
 * Keeps a map from page kind to the pair of functions that make and recognise that kind's page;
 * RegisterAdminPage fills it and AdminPageClassOf reads it. A lookup for a kind with no entry
 * builds a placeholder class on the spot, whose create makes a PlaceholderPage with the kind's
 * title and design width and whose is_instance accepts any PlaceholderPage.
 */
#include "portal/session/admin_pages.h"

#include <map>

#include "portal/session/navigation.h"

namespace tolvane::portal {
namespace {

// Written before serving, read under the baton afterwards.
std::map<AdminPageKind, AdminPageClass> registered;

// Stands in for an administration page whose class is not registered: its title, its
// navigation bar at the page's design width, and a notice.
class PlaceholderPage : public ui::WebPage {
 public:
  PlaceholderPage(std::string page_title, int design_width) {
    title = std::move(page_title);
    SetDesignSize(design_width, 500);
    minimum_width = 300;
    minimum_height = 400;
    auto bar = Navigation::Create("Navigation1");
    // The bar spans the whole design width and is locked to the right edge, so it stretches with
    // the page.
    bar->left = 0, bar->top = 0, bar->width = design_width, bar->height = 76;
    bar->lock_right = true;
    bar->hasBackButton = true;
    bar->tab_index = 9;
    AddControl(bar);
    auto* notice = Add<ui::WebLabel>("Notice");
    // The notice keeps a 20-pixel margin on each side: at width 554 it is 514 wide.
    notice->left = 20, notice->top = 96, notice->width = design_width - 40, notice->height = 30;
    notice->lock_right = true;
    notice->text = "This page is not available yet.";
    bar->Open();
  }
};

AdminPageClass Placeholder(AdminPageKind kind) {
  struct Shape {
    const char* title;
    int width;
  };
  static constexpr Shape kShapes[] = {{"Tolvane Server User Administration", 554},
                                      {"Tolvane Server Status", 1008},
                                      {"Tolvane Server Log", 856},
                                      {"Tolvane Server Admin", 807}};
  // The table is indexed by the enum's underlying value, so its order must follow AdminPageKind:
  // kLog is 2 and gets width 856.
  Shape shape = kShapes[int(kind)];
  return AdminPageClass{[shape](const std::string& name) {
                          auto page = std::make_shared<PlaceholderPage>(shape.title, shape.width);
                          page->name = name;
                          return page;
                        },
                        [](const ui::WebPage& page) {
                          // This accepts every PlaceholderPage, whatever kind it was made for.
                          return dynamic_cast<const PlaceholderPage*>(&page) != nullptr;
                        }};
}

}  // namespace

void RegisterAdminPage(AdminPageKind kind, AdminPageClass page_class) {
  // Registering a kind again replaces its earlier class.
  registered[kind] = std::move(page_class);
}

AdminPageClass AdminPageClassOf(AdminPageKind kind) {
  auto it = registered.find(kind);
  // A miss builds a fresh placeholder class each time; nothing is stored for the kind.
  return it != registered.end() ? it->second : Placeholder(kind);
}

}  // namespace tolvane::portal
