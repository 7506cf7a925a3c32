#ifndef TW_FUZZ_GUISAVERECORDDEFINITION_H
#define TW_FUZZ_GUISAVERECORDDEFINITION_H

// The GUI whose save records the save-record target reads and whose record
// the seeds hold: a tree with defined variables, scripts, a time line,
// named events, registers and a bound text.
constexpr const char* kGuiSaveRecordDefinition =
    "windowDef Desktop {\n"
    "  rect 0, 0, 640, 480\n"
    "  menugui 1\n"
    "  definefloat fade 0.5\n"
    "  definevec4 tint 1, 1, 1, 1\n"
    "  onNamedEvent Show { set \"cmd\" \"play\" ; }\n"
    "  onTime 100 { set \"text\" \"a\" ; }\n"
    "  windowDef title { rect 10, 10, 200, 40 text \"gui::title\" visible (\"gui::show\" == 1) }\n"
    "  windowDef button {\n"
    "    rect 20, 100, 100, 30\n"
    "    onAction { set \"cmd\" \"go\" ; transition \"backcolor\" \"0 0 0 0\" \"1 1 1 1\" \"300\" ; }\n"
    "    windowDef inner { rect 0, 0, 10, 10 }\n"
    "  }\n"
    "}\n";
constexpr const char* kGuiSaveRecordPath = "guis/record.gui";

#endif
