/*
 * Builds the home page, a disabled page carrying only a navigation bar, and hides that bar's back
 * button each time the page opens.
 */
#include "portal/session/home_page.h"

namespace tolvane::portal {

std::shared_ptr<home> home::Create(const std::string& name) {
  auto page = std::make_shared<home>();
  page->name = name;
  page->is_implicit_instance = true;
  return page;
}

home::home() {
  title = "Tolvane Server - HOME";
  SetDesignSize(802, 610);
  minimum_width = 380;
  minimum_height = 400;
  enabled = false;
  allow_tab_order_wrap = true;
  auto bar = Navigation::Create("Navigation1");
  bar->left = 0, bar->top = 0, bar->width = 802, bar->height = 76;
  bar->lock_left = bar->lock_top = bar->lock_right = true;
  bar->lock_bottom = false;
  bar->enabled = bar->visible = true;
  bar->hasBackButton = true;
  Navigation1 = bar.get();
  AddControl(bar);
  Navigation1->Open();
  Open();
}

// The constructor gives the bar a back button; opening hides it again.
void home::Event_Opening() { Navigation1->hideBack(true); }

}  // namespace tolvane::portal
