# The layers of the program, lowest first: each one's folder and the layers its sources may
# include besides their own. A layer never includes one above it; every lower layer used must be
# named here, so this table and the libraries' link lines tell the same story.
set(KORVANE_LAYERS core platform device/hid device/firmware device/link net flows widgets ui app cli)

set(KORVANE_LAYER_USES_core "")
set(KORVANE_LAYER_USES_platform core)
set(KORVANE_LAYER_USES_device/hid core)
set(KORVANE_LAYER_USES_device/firmware core)
set(KORVANE_LAYER_USES_device/link core device/hid device/firmware)
set(KORVANE_LAYER_USES_net core)
set(KORVANE_LAYER_USES_flows core platform device/hid device/firmware device/link net)
set(KORVANE_LAYER_USES_widgets core)
set(KORVANE_LAYER_USES_ui core platform device/hid device/firmware device/link net flows widgets)
set(KORVANE_LAYER_USES_app core platform device/hid device/firmware device/link net flows widgets ui)
# The command line: at the window's level, beside it; the flows it runs, never widgets or ui.
set(KORVANE_LAYER_USES_cli core platform device/hid device/firmware device/link net flows app)
