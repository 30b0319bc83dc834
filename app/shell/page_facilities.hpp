#pragma once

#include <QWebEngineView>
#include <memory>

#include "app/setup/shell_facilities.hpp"

namespace tavolin::shell {

// The page's window.print() opens Qt's print dialog; the page may write the clipboard.
void allow_print_and_clipboard(QWebEngineView* view);

// The desktop's half of the shell facilities: the open-file dialog over `parent` and the program's opener.
std::shared_ptr<app::ShellHooks> desktop_shell_hooks(QWidget* parent);

}  // namespace tavolin::shell
