// The numbers of the program's menu commands, shared by the menu, the
// workers they call and the add-on interface.
#pragma once

namespace hm {

enum : int {
    kCmdNew = 256, kCmdOpen = 257, kCmdSave = 258, kCmdSaveAs = 259, kCmdBatch = 260, kCmdPrint = 261,
    kCmdPrinterSetup = 262, kCmdSettings = 263, kCmdExit = 264, kCmdClose = 265,
    kCmdUndo = 512, kCmdCut = 513, kCmdCopy = 514, kCmdPaste = 515, kCmdDelete = 516,
    kCmdCaptureFirst = 768, kCmdCaptureLast = 772, kCmdCaptureOptions = 773,
    kCmdColor = 1280, kCmdGray = 1281,
    kCmdMonoFlat = 1809, kCmdMonoFlatDither = 1810,
    kCmdInc16 = 1824, kCmd16Flat = 1825, kCmd16Opt = 1826, kCmd16FlatDither = 1827, kCmd16OptDither = 1828,
    kCmdInc256 = 1840, kCmd256Flat = 1841, kCmd256Opt = 1842, kCmd256FlatDither = 1843, kCmd256OptDither = 1844,
    kCmdInc16Bit = 1856, kCmd16BitFlat = 1857, kCmd16BitFlatDither = 1858,
    kCmdDec24 = 1872, kCmdInc24 = 1873, kCmdInc32 = 1878,
    kCmdCeg700 = 1888, kCmdCeg2048 = 1889, kCmdCeg7000 = 1890, kCmdCeg700000 = 1891,
    kCmdTile = 2305, kCmdCascade = 2306, kCmdCloseAll = 2307, kCmdArrange = 2308,
    kCmdHelpIndex = 2560, kCmdHelpUsing = 2561, kCmdSystemInfo = 2562, kCmdAbout = 2563,
    kCmdFirstChild = 2320,  // the window list of the Window menu
};

}  // namespace hm
