/*
 * Lays out the login page on an 892 by 740 design: the navigation bar across the top, the
 * LoginContainer in the middle, headed and explained by centred labels, with a download button, a
 * device icon and a footer near the bottom. Opening handlers fill in the running version from the
 * portal settings and shrink the footer's font, and the page's own opening paints it white. The
 * download button sends the browser to the client download address in the portal settings.
 */
#include "portal/session/login_page.h"

#include "portal/session/pictures.h"
#include "portal/session/portal_settings.h"
#include "portal/session/show_message.h"

namespace tolvane::portal {
namespace {

// Labels made here are centred and locked to the right so they widen with the page.
ui::WebLabel* AddLine(ui::WebPage& page, const char* name, int left, int top, int width, int height,
                      std::string text, int tab_index) {
  auto* label = page.Add<ui::WebLabel>(name);
  label->left = left, label->top = top, label->width = width, label->height = height;
  label->lock_right = true;
  label->text = std::move(text);
  label->alignment = ui::WebLabel::Alignment::kCenter;
  label->tab_index = tab_index;
  return label;
}

}  // namespace

std::shared_ptr<LoginPage> LoginPage::Create(const std::string& name) {
  auto page = std::make_shared<LoginPage>();
  page->name = name;
  page->is_implicit_instance = true;
  return page;
}

LoginPage::LoginPage() {
  // Create overwrites this name with the one it is given.
  name = "LoginPage";
  SetDesignSize(892, 740);
  minimum_width = 300;
  minimum_height = 400;
  title = "Tolvane Server Login";
  allow_tab_order_wrap = true;

  auto form = LoginContainer::Create("LoginContainer1");
  form->left = 311, form->top = 162, form->width = 260, form->height = 270;
  form->lock_left = false;
  form->lock_horizontal = true;
  form->tab_index = 2;
  LoginContainer1 = form.get();
  AddControl(form);

  auto bar = LoginNavigation::Create("LoginNavigation1");
  bar->left = 0, bar->top = 0, bar->width = 892, bar->height = 76;
  bar->lock_right = true;
  bar->tab_index = 4;
  LoginNavigation1 = bar.get();
  AddControl(bar);

  ImageViewer1 = Add<ui::WebImageViewer>("ImageViewer1");
  // 426 is (892 − 40) / 2, so the icon sits centred.
  ImageViewer1->left = 426, ImageViewer1->top = 655, ImageViewer1->width = 40,
  ImageViewer1->height = 40;
  // Locked to the bottom instead of the top, the icon keeps its distance to the page's lower edge.
  ImageViewer1->lock_left = ImageViewer1->lock_top = false;
  ImageViewer1->lock_bottom = ImageViewer1->lock_horizontal = true;
  ImageViewer1->image = IconDeviceWhite15x();
  ImageViewer1->tab_index = 5;

  // 852 is the 892 design width less a 20-pixel margin on each side.
  Label1 = AddLine(*this, "Label1", 20, 84, 852, 68, "Welcome to Tolvane Pro Server", 6);
  Label1->bold = true;
  Label1->font_size = 28;
  Label1->text_color = ui::Color::Rgb(0x000000);
  Label1->multiline = true;

  Label2 = AddLine(*this, "Label2", 20, 442, 852, 38, "Server is running", 7);
  Label2->bold = true;
  Label2->font_size = 16;
  Label2->text_color = ui::Color::Rgb(0x000000);

  Label3 = AddLine(*this, "Label3", 20, 534, 852, 113,
                   "Only adminstrators can log into the web portal.\nThis web portal is used to "
                   "administrate users who can connect from Tolvane Pro Desktop or Tolvane Pro "
                   "Mobile.",
                   8);
  Label3->font_size = 16;
  Label3->text_color = ui::Color::Rgb(0x000000);
  Label3->multiline = true;

  Button1 = Add<ui::WebButton>("Button1");
  Button1->left = 297, Button1->top = 488, Button1->width = 274, Button1->height = 38;
  Button1->lock_left = false;
  Button1->lock_horizontal = true;
  Button1->caption = "Click here for latest version...";
  Button1->indicator = ui::Indicator::kSecondary;
  Button1->tab_index = 9;

  // The footer spans the full width and ends at 702 + 38 = 740, the design height.
  Label4 = AddLine(*this, "Label4", 0, 702, 892, 38, "Tolvane Server", 10);
  Label4->lock_top = false;
  Label4->lock_bottom = true;

  // Everything is opened only after the layout is complete, and each opening handler is attached
  // just before its control opens.
  LoginContainer1->Open();
  LoginNavigation1->Open();
  ImageViewer1->Open();
  Label1->Open();
  Label2->opening = [this](ui::WebControl& c) { Label2_Opening(c); };
  Label2->Open();
  Label3->Open();
  Button1->opening = Button2_Opening;
  Button1->pressed = [this](ui::WebButton& b) { Button1_Pressed(b); };
  Button1->Open();
  Label4->opening = [this](ui::WebControl& c) { Label4_Opening(c); };
  Label4->Open();
  Open();
}

void LoginPage::Label2_Opening(ui::WebControl& label) {
  // Shows the running version read from the portal settings.
  static_cast<ui::WebLabel&>(label).text =
      "Version: " + GetPortalSettings().version + " is currently running.";
}

void LoginPage::Button1_Pressed(ui::WebButton&) {
  SessionGoToURL(GetPortalSettings().client_download_address);
}

// Shrinks the footer through its style rather than its font_size field.
void LoginPage::Label4_Opening(ui::WebControl& label) { label.style.font_size = 10; }

void LoginPage::Event_Opening() {
  ui::WebStyle white;
  white.background_color = ui::Color::Rgb(0xFFFFFF);
  // Replaces the whole page style with one that only sets a white background.
  style = white;
}

}  // namespace tolvane::portal
