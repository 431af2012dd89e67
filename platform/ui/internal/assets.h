// The browser runtime and its style sheet, built into the program from platform/ui/runtime/.
#ifndef TOLVANE_PLATFORM_UI_INTERNAL_ASSETS_H_
#define TOLVANE_PLATFORM_UI_INTERNAL_ASSETS_H_

namespace tolvane::ui::internal {

extern const char kRuntimeJs[];
extern const char kUiCss[];

}  // namespace tolvane::ui::internal

#endif  // TOLVANE_PLATFORM_UI_INTERNAL_ASSETS_H_
