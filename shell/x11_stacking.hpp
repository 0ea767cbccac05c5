#pragma once
// Keeps a window on top of the docks (panels) that come over it. Window managers stack docks and
// windows kept above others in one layer, the last raised on top, so a panel that starts after
// the window, or is raised later, covers it.
typedef struct _GtkWidget GtkWidget;

namespace plasketon_shell {

// From now on, whenever the window manager restacks the screen (its stacking list on the root
// window changes) and a dock that overlaps the shown window sits above it, the window is raised
// over it. Ends when the window is destroyed. Main thread only; nothing off X11.
void keep_above_docks(GtkWidget* window);

}  // namespace plasketon_shell
