#!/usr/bin/env python3
"""Writes ui/MainWindow.ui, the Qt Designer form of the main window.

The form is large and regular (dozens of captioned group boxes around scroll
bars), so it is described here once and written out; the .ui file is what the
build uses and what is committed. Run from the repository root:

    python3 ui/tools/generate_form.py

The ranges, defaults and captions of the controls that feed the settings
record come from the settings table, as `pictorel-cli ops --json` lists it,
so the form cannot drift from what the program checks and starts with. Run
from the repository root after a build (or name the tool or a saved listing):

    python3 ui/tools/generate_form.py [--cli build/cli/pictorel-cli | --table ops.json]
                                      [--output ui/MainWindow.ui]

Object names are the control names the window code and the tests use; the
other captions and items are the ones the form is designed with.
"""
import argparse
import json
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent

# The settings table by control objectName: name, kind, min, max, default and,
# for a captioned bar, captionControl and caption (at the default).
TABLE = {}

E = ET.Element


def prop(parent, name, kind, value, stdset=True):
    p = ET.SubElement(parent, "property", name=name)
    if not stdset:
        p.set("stdset", "0")
    if kind == "string":
        s = ET.SubElement(p, "string")
        s.text = value
    elif kind == "number":
        ET.SubElement(p, "number").text = str(value)
    elif kind == "bool":
        ET.SubElement(p, "bool").text = "true" if value else "false"
    elif kind == "enum":
        ET.SubElement(p, "enum").text = value
    elif kind == "set":
        ET.SubElement(p, "set").text = value
    elif kind == "size":
        s = ET.SubElement(p, "size")
        ET.SubElement(s, "width").text = str(value[0])
        ET.SubElement(s, "height").text = str(value[1])
    elif kind == "rect":
        r = ET.SubElement(p, "rect")
        for k, v in zip(("x", "y", "width", "height"), value):
            ET.SubElement(r, k).text = str(v)
    elif kind == "cursor":
        ET.SubElement(p, "cursorShape").text = value
    elif kind == "font":
        f = ET.SubElement(p, "font")
        for k, v in value.items():
            ET.SubElement(f, k).text = v
    return p


def widget(cls, name, **props):
    w = E("widget", {"class": cls, "name": name})
    for k, v in props.items():
        kind, value = v
        prop(w, k, kind, value)
    return w


def layout(cls, name, items, margins=None, spacing=None):
    l = E("layout", {"class": cls, "name": name})
    if spacing is not None:
        prop(l, "spacing", "number", spacing)
    if margins is not None:
        for side, m in zip(("left", "top", "right", "bottom"), margins):
            prop(l, side + "Margin", "number", m)
    for it in items:
        item = ET.SubElement(l, "item")
        if it == "stretch":
            sp = ET.SubElement(item, "spacer", name=f"{name}Spacer{len(l)}")
            prop(sp, "orientation", "enum",
                 "Qt::Horizontal" if cls == "QHBoxLayout" else "Qt::Vertical")
            prop(sp, "sizeHint", "size", (0, 0))
        elif it.tag == "layout":
            item.append(it)
        else:
            item.append(it)
    return l


_counter = [0]


def uid(base):
    _counter[0] += 1
    return f"{base}{_counter[0]}"


def vbox(parent, items, margins=(4, 4, 4, 4), spacing=4):
    parent.append(layout("QVBoxLayout", uid("VLayout"), items, margins, spacing))
    return parent


def hrow(items, spacing=4):
    return layout("QHBoxLayout", uid("HLayout"), items, (0, 0, 0, 0), spacing)


def scrollbar(name, lo, hi, value, page=None, enabled=True):
    w = widget("QScrollBar", name,
               orientation=("enum", "Qt::Horizontal"),
               minimum=("number", lo), maximum=("number", hi),
               value=("number", value))
    if page is not None:
        prop(w, "pageStep", "number", page)
    if not enabled:
        prop(w, "enabled", "bool", False)
    return w


def group(name, title, items, margins=(4, 2, 4, 4)):
    g = widget("QGroupBox", name, title=("string", title))
    return vbox(g, items, margins, 3)


def scroll_group(group_name, title, bar_name, lo, hi, value, page=None, enabled=True):
    return group(group_name, title, [scrollbar(bar_name, lo, hi, value, page, enabled)])


def setting_bar(bar_name, page=None, enabled=True, maximum=None):
    f = TABLE[bar_name]
    return scrollbar(bar_name, f["min"], f["max"] if maximum is None else maximum, f["default"],
                     page, enabled)


def setting_group(bar_name, page=None, enabled=True, title=None, maximum=None):
    """A setting's bar in the group box that shows its caption. Title, when
    given, is the form's own first caption, shown until the bar first moves;
    maximum, when given, the bar's range before a picture sets it."""
    f = TABLE[bar_name]
    return group(f["captionControl"], f["caption"] if title is None else title,
                 [setting_bar(bar_name, page, enabled, maximum)])


def setting_edit(name, width=None):
    return edit(name, str(TABLE[name]["default"]), width)


def combo(name, items, index=None):
    """A combo box; a setting's starts at its default."""
    if index is None:
        index = TABLE[name]["default"]
    w = widget("QComboBox", name, minimumSize=("size", (60, 0)))
    for text in items:
        it = ET.SubElement(w, "item")
        prop(it, "text", "string", text)
    prop(w, "currentIndex", "number", index)
    return w


def check(name, text, checked=None, enabled=True):
    """A check box; a setting's starts at its default."""
    if checked is None:
        checked = bool(TABLE[name]["default"]) if name in TABLE else False
    w = widget("QCheckBox", name, text=("string", text), checked=("bool", checked))
    if not enabled:
        prop(w, "enabled", "bool", False)
    return w


def button(name, text, enabled=True):
    w = widget("QPushButton", name, text=("string", text), minimumSize=("size", (40, 0)))
    if not enabled:
        prop(w, "enabled", "bool", False)
    return w


def edit(name, text, width=None):
    w = widget("QLineEdit", name, text=("string", text))
    if width:
        prop(w, "maximumSize", "size", (width, 16777215))
    return w


def label(name, text):
    return widget("QLabel", name, text=("string", text))


def panel(name, caption, height=None, bold=False, align="Qt::AlignLeft|Qt::AlignVCenter"):
    w = widget("TPanel", name)
    prop(w, "caption", "string", caption)
    prop(w, "alignment", "set", align)
    if height:
        prop(w, "minimumSize", "size", (0, height))
        prop(w, "maximumSize", "size", (16777215, height))
    if bold:
        prop(w, "font", "font", {"bold": "true"})
    return w


def image(name, w, h):
    img = widget("TImageControl", name)
    prop(img, "minimumSize", "size", (w, h))
    prop(img, "maximumSize", "size", (w, h))
    return img


def preview_group(name, title, image_name, w, h):
    g = widget("QGroupBox", name, title=("string", title))
    return vbox(g, [hrow(["stretch", image(image_name, w, h), "stretch"])], (2, 2, 2, 2), 0)


def buttons3(preview, cancel, apply_):
    return hrow([button(preview, "Preview"), button(apply_, "Apply"), button(cancel, "Cancel")])


def tab(name, title, items, margins=(4, 4, 4, 4)):
    w = widget("QWidget", name)
    attr = ET.SubElement(w, "attribute", name="title")
    ET.SubElement(attr, "string").text = title
    return vbox(w, items, margins, 4)


def scrolled(name, items, margins=(0, 0, 0, 0), horizontal="Qt::ScrollBarAlwaysOff"):
    """A scroll area around a column of controls, for pages taller than the window."""
    area = widget("QScrollArea", name, widgetResizable=("bool", True),
                  frameShape=("enum", "QFrame::NoFrame"),
                  horizontalScrollBarPolicy=("enum", horizontal))
    inner = widget("QWidget", name + "Contents")
    vbox(inner, items, margins, 4)
    area.append(inner)
    return area


def page(name, items):
    w = widget("QWidget", name)
    return vbox(w, items, (0, 0, 0, 0), 4)


# ---- Image adjustments ----------------------------------------------------

ADJUSTMENTS = ["Brightness / Contrast", "Sharpen / Blur", "Hue / Saturation",
               "Levels / Gama", "Resize / Crop", "Rotation / Mirror"]


def image_adjustments_tab():
    brightness = page("BrightnessContrastTabSheet", [
        setting_group("BrightnessScrollBar"),
        setting_group("ContrastScrollBar"),
        check("BrightnessContrastMaximizeLuminanceRangeCheckBox", "Maximize luminance range"),
        preview_group("BrightnessContrastPreviewGroupBox", "Quick preview",
                      "BrightnessContrastPreviewImage", 236, 238),
        "stretch"])
    sharpen = page("SharpenBlurTabSheet", [
        setting_group("SharpnessScrollBar"),
        setting_group("SharpenBlurRadiusScrollBar"),
        group("SharpenBlurTypeGroupBox", "Sharpen/Blur type", [
            combo("SharpenBlurTypeComboBox", ["Standard sharpen/blur", "Horizontal sharpen/blur",
                                              "Vertical sharpen/blur", "Smart blur"])]),
        setting_group("SmartSharpenBlurToleranceScrollBar"),
        "stretch"])
    hue = page("HueSaturationTabSheet", [
        setting_group("HueScrollBar", page=10),
        setting_group("SaturationScrollBar"),
        check("HueSaturationMaximizeChrominanceCheckBox", "Maximize chrominance range"),
        check("HueSaturationBlurChrominanceCheckBox", "High quality mode"),
        preview_group("HueSaturationPreviewGroupBox", "Quick preview", "HueSaturationPreviewImage",
                      236, 200),
        "stretch"])

    def level(label_name, text, bar):
        return hrow([widget("QLabel", label_name, text=("string", text),
                            minimumSize=("size", (70, 0))), bar])

    levels = page("LevelsTabSheet", [
        combo("LevelsComboBox", ["Luminance channel only", "All RGB channels", "Red channel only",
                                 "Green channel only", "Blue channel only"]),
        hrow(["stretch", image("LevelsHistogramImage", 132, 68), "stretch"]),
        group("AdjustLevelsGroupBox", "Adjust levells", [
            level("LevelsInputMinLabel", "Input min.", setting_bar("LevelsInputMinScrollBar")),
            level("LevelsInputMaxLabel", "Input max.", setting_bar("LevelsInputMaxScrollBar")),
            level("LevelsInputGamaLabel", "Input gama", setting_bar("LevelsInputGamaScrollBar")),
            level("LevelsOutputMinLabel", "Output min.", setting_bar("LevelsOutputMinScrollBar")),
            level("LevelsOutputMaxLabel", "Output max.", setting_bar("LevelsOutputMaxScrollBar")),
            level("LevelsOutputGamaLabel", "Output gama", setting_bar("LevelsOutputGamaScrollBar")),
        ]),
        preview_group("LevelsPreviewGroupBox", "Quick preview", "LevelsPreviewImage", 236, 150),
        "stretch"])
    resize = page("ResizeCropTabSheet", [
        group("ResizeGroupBox", "Resize", [
            panel("OriginalWidthPanel", "Original width: ", 18),
            panel("OriginalHeightPanel", "Original height: ", 18),
            hrow([label("NewWidthLabel", "New width:"), setting_edit("NewWidthEdit", 70),
                  label("NewHeightLabel", "New height:"), setting_edit("NewHeightEdit", 70)]),
            combo("ResizeModeComboBox", ["Simple - Nearest pixel", "Advanced - Interpolation",
                                         "Expert - Smart interpolation"])]),
        setting_group("LeftCropScrollBar", maximum=100),
        setting_group("RightCropScrollBar", maximum=100),
        setting_group("TopCropScrollBar", maximum=100),
        setting_group("BottomCropScrollBar", maximum=100),
        preview_group("CropPreviewGroupBox", "Crop preview", "CropPreviewImage", 236, 120),
        "stretch"])
    rotate = page("RotateTabSheet", [
        group("RoughRotationGroupBox", "Rough rotation", [
            combo("RoughRotationComboBox", ["No rotation", "90 degrees clockwise", "180 degrees",
                                            "90 degrees counter clockwise"])]),
        setting_group("PreciseRotationScrollBar", page=5),
        group("MirrorGroupBox", "Mirror", [
            check("HorizontalMirrorCheckBox", "Horizontal mirror"),
            check("VerticalMirrorCheckBox", "Vertical mirror")]),
        preview_group("RotationPreviewGroupBox", "Quick preview", "RotationPreviewImage", 236, 200),
        "stretch"])

    pages = widget("QStackedWidget", "ImageAdjustmentsPageControl", currentIndex=("number", 0))
    for p in (brightness, sharpen, hue, levels, resize, rotate):
        pages.append(p)

    upper = widget("TPanel", "ImageAdjustmentsUpperPanel")
    prop(upper, "caption", "string", "")
    vbox(upper, [combo("ImageAdjustmentsComboBox", ADJUSTMENTS, 0)], (0, 0, 0, 0), 0)

    # The pages scroll when the window is too low or the pane too narrow for
    # them (nothing is cut off); the selector and the buttons stay in view.
    return tab("ImageAdjustmentsTabSheet", "Image adjustments", [
        upper, scrolled("ImageAdjustmentsScrollBox", [pages], (0, 0, 2, 0), "Qt::ScrollBarAsNeeded"),
        buttons3("ImageAdjustmentsPreviewButton", "ImageAdjustmentsCancelButton",
                 "ImageAdjustmentsApplyButton")])


# ---- Enhancement tools ----------------------------------------------------

def enhancement_tools_tab():
    return tab("EnhancementToolsTabSheet", "Enhancement tools", [scrolled("EnhancementToolsScrollBox", [
        group("RedEyeGroupBox", "Red eye removal", [
            hrow([button("RedEyeSelectButton", "Select eye"), button("RedEyeApplyButton", "Apply"),
                  button("RedEyeCancelButton", "Cancel")])]),
        group("DeNoiseGroupBox", "Noise removal", [
            setting_group("DeNoiseScrollBar"),
            buttons3("DeNoisePreviewButton", "DeNoiseCancelButton", "DeNoiseApplyButton")]),
        group("RemoveCompressionArtifactGroupBox", "Compression artifact removal", [
            hrow([check("DeBlockCheckBox", "Deblock"), check("DeRingCheckBox", "Dering")]),
            check("FixChrominanceCheckBox", "Fix chrominance"),
            buttons3("RemoveArtifactPreviewButton", "RemoveCompressionArtifactCancelButton",
                     "RemoveArtifactApplyButton")]),
        group("EqualizeGroupBox", "Equalize", [
            combo("EqualizeComboBox", ["Luminance only", "All channels"]),
            setting_group("EqualizeStrengthScrollBar"),
            buttons3("EqualizePreviewButton", "EqualizeCancelButton", "EqualizeApplyButton")]),
        group("AutoProcessGroupBox", "Auto processing", [
            combo("AutoProcessComboBox", ["Auto sharpness", "Auto region equalize"], 0),
            setting_group("AutoProcessStrengthScrollBar"),
            buttons3("AutoProcessPreviewButton", "AutoProcessCancelButton", "AutoProcessApplyButton")]),
        "stretch"], (0, 0, 2, 0))], margins=(3, 3, 3, 3))


# ---- Special effects ------------------------------------------------------

def special_effects_tab():
    grid = E("layout", {"class": "QGridLayout", "name": "ConvolutionMatrixLayout"})
    prop(grid, "spacing", "number", 3)
    for r in range(5):
        for c in range(5):
            item = ET.SubElement(grid, "item", row=str(r), column=str(c))
            item.append(edit(f"C{r}{c}Edit", "100" if (r, c) == (2, 2) else "0", 44))
    matrix = widget("QGroupBox", "ConvolutionMatrixGroupBox", title=("string", "Convolution matrix"))
    matrix.append(grid)
    convolution = tab("GeneralConvolutionTabSheet", "Convolution", [scrolled("ConvolutionScrollBox", [
        matrix,
        hrow([label("CDivLabel", "Divide result by:"), edit("CDivEdit", "100", 70)]),
        hrow([label("CAddLabel", "Add to the result:"), edit("CAddEdit", "0", 70)]),
        hrow([button("LoadConvolutionButton", "Load convolution"),
              button("SaveConvolutionButton", "Save convolution")]),
        "stretch"], (0, 0, 2, 0), "Qt::ScrollBarAsNeeded"),
        buttons3("ConvolutionPreviewButton", "ConvolutionCancelButton", "ConvolutionApplyButton")])

    lighting = tab("LightningEffectsTabSheet", "Lightning effects", [scrolled("LightScrollBox", [
        preview_group("LightPositionGroupBox", "Light position (left click to select)",
                      "LightPositionImage", 220, 140),
        setting_group("LightIntensityScrollBar"),
        setting_group("LightRadiusScrollBar"),
        setting_group("AmbienceIntensityScrollBar"),
        setting_group("GlowIntensityScrollBar"),
        setting_group("GlowRadiusScrollBar"),
        setting_group("BumpMapHeightScrollBar"),
        "stretch"], (0, 0, 2, 0)),
        buttons3("LightPreviewButton", "LightCancelButton", "LightApplyButton")], margins=(3, 3, 3, 3))

    artistic_pages = widget("QStackedWidget", "ArtisticPageControl", currentIndex=("number", 0))
    for p in (
        page("DiffuseGlowTabSheet", [
            setting_group("DGGlowAmmountScrollBar"),
            setting_group("DGClearAmmountScrollBar"),
            setting_group("DGGlowStrengthScrollBar"), "stretch"]),
        page("EdgeDetectTabSheet", [
            setting_group("EdgeAmmountScrollBar", title="Ammount - 100 %"),
            setting_group("EdgeRadiusScrollBar", page=2),
            setting_group("EdgeStrengthScrollBar"), "stretch"]),
        page("EmbossTabSheet", [
            setting_group("EmbossRadiusScrollBar", page=2),
            setting_group("EmbossStrengthScrollBar"),
            group("EmbossTypeGroupBox", "Emboss type", [
                combo("EmbossTypeComboBox", ["Up - Left", "Up - Right", "Bottom - Left",
                                             "Bottom - Right"])]), "stretch"]),
        page("IceyTabSheet", [
            setting_group("IceyRadiusScrollBar", page=2),
            setting_group("IceyColorizationStrengthScrollBar"), "stretch"]),
        page("PaintingTabSheet", [
            setting_group("PaintingBrushRadiusScrollBar", page=1), "stretch"]),
    ):
        artistic_pages.append(p)

    radio = widget("QGroupBox", "ArtisticRadioGroup", title=("string", "Artistic filter"))
    radios = []
    for i, text in enumerate(["Diffuse Glow", "Edge detect", "Emboss", "Icey", "Painting"]):
        rb = widget("QRadioButton", f"ArtisticRadioButton{i}", text=("string", text),
                    checked=("bool", i == 0))
        radios.append(rb)
    vbox(radio, radios, (6, 2, 6, 4), 1)

    artistic = tab("ArtisticEffectsTabSheet", "Artistic effects", [
        scrolled("ArtisticScrollBox", [radio, artistic_pages], (0, 0, 2, 0), "Qt::ScrollBarAsNeeded"),
        buttons3("ArtisticPreviewButton", "ArtisticCancelButton", "ArtisticApplyButton")])

    effects = widget("QTabWidget", "SpecialEffectsPageControl", currentIndex=("number", 0))
    prop(effects, "usesScrollButtons", "bool", True)
    for t in (convolution, lighting, artistic):
        effects.append(t)
    return tab("SpecialEffectsTabSheet", "Special effects", [effects], margins=(2, 4, 2, 2))


# ---- Video processing -----------------------------------------------------

FIELD_MODES = ["Interlaced - Upper field first", "Interlaced - Lower field first", "Progressive"]
RATES = ["25.00 fps - PAL standard", "29.97 fps - NTSC standard", "Custom framerate"]


def folder_group(name, title, drive, folders):
    tree = widget("QTreeView", folders)
    prop(tree, "minimumSize", "size", (0, 70))
    prop(tree, "headerHidden", "bool", True)
    return group(name, title, [widget("QComboBox", drive), tree])


def video_tab():
    field = tab("FieldSettingsTabSheet", "Field settings", [
        group("OriginalFieldModeGroupBox", "Original field mode",
              [combo("OriginalFieldModeComboBox", FIELD_MODES, 2)]),
        group("OutputFieldModeGroupBox", "Output field mode",
              [combo("OutputFieldModeComboBox", FIELD_MODES, 2)]),
        "stretch"])

    resize_radio = widget("QGroupBox", "AutoResizeRadioGroup", title=("string", "Auto resize options"))
    vbox(resize_radio, [
        widget("QRadioButton", f"AutoResizeRadioButton{i}", text=("string", t),
               checked=("bool", i == 2))
        for i, t in enumerate(["Resize images to match PAL standard",
                               "Resize images to match NTSC standard", "Keep original image size"])],
        (6, 2, 6, 4), 1)
    rate = tab("FramerateSettingsTabSheet", "Framerate settings", [
        group("SourceFrameRateGroupBox", "Source framerate", [
            combo("SourceFrameRateComboBox", RATES, 0),
            label("SourceCustomFramerateLabel", "Enter custom frame rate"),
            edit("SourceCustomFramerateEdit", "25.00", 80)]),
        group("DestinationFrameRateGroupBox", "Destination framerate", [
            combo("DestinationFrameRateComboBox", RATES, 0),
            label("DestinationCustomFramerateLabel", "Enter custom frame rate"),
            edit("DestinationCustomFramerateEdit", "25.00", 80)]),
        resize_radio,
        scroll_group("VideoSpeedGroupBox", "Output video speed - 100 %", "VideoSpeedScrollBar",
                     25, 400, 100, page=25),
        "stretch"], margins=(2, 2, 2, 2))
    filters = tab("ChooseFiltersTabSheet", "Choose filters", [
        check("VideoNoiseReductionCheckBox", "Apply video noise reduction filter"),
        check("VideoVHSCheckBox", "Apply VHS artifact removal filter"),
        check("VideoBatchCheckBox", "Apply recorded batch to all frames", True, enabled=False),
        "stretch"])
    settings_pages = widget("QTabWidget", "VideoSettingsPageControl", currentIndex=("number", 0))
    prop(settings_pages, "usesScrollButtons", "bool", True)
    for t in (field, rate, filters):
        settings_pages.append(t)
    settings = group("VideoSettingsGroupBox", "Video processing filter engine settings",
                     [settings_pages], margins=(2, 2, 2, 2))

    file_list = widget("QListView", "VideoInputFileListBox", visible=("bool", False))
    return tab("VideoProcessingTabSheet", "Video processing", [scrolled("VideoScrollBox", [
        folder_group("InputFolderGroupBox", "Input folder (BMP frames)", "InputFolderDriveComboBox",
                     "InputFolderDirectoryListBox"),
        file_list,
        folder_group("OutputFolderGroupBox", "Output folder", "OutputFolderDriveComboBox",
                     "OutputFolderDirectoryListBox"),
        settings], (0, 0, 2, 0), "Qt::ScrollBarAsNeeded"),
        hrow([button("VideoPreviewButton", "Enable preview", False),
              button("VideoApplyButton", "Apply filter engine", False)])], margins=(2, 2, 2, 2))


def select_input_folder_tab():
    tree = widget("QTreeView", "InputDirectoryListBox")
    prop(tree, "headerHidden", "bool", True)
    return tab("SelectInputFolderTabSheet", "Select input folder", [
        panel("InputTextPanel", "Please select input folder", 28, bold=True,
              align="Qt::AlignHCenter|Qt::AlignVCenter"),
        widget("QComboBox", "InputDriveComboBox"),
        tree,
        widget("QListView", "InputFileListBox", visible=("bool", False)),
        hrow(["stretch", button("InputOkButton", "Next"), button("InputCancelButton", "Cancel")])])


# ---- Right side and status bar --------------------------------------------

def image_panel():
    p = widget("TPanel", "ImagePanel")
    prop(p, "caption", "string", "")
    main = widget("TImageControl", "MainImage", geometry=("rect", (0, 0, 0, 0)))
    prop(main, "cursor", "cursor", "OpenHandCursor")
    about = widget("TImageControl", "AboutImage", geometry=("rect", (0, 0, 512, 512)),
                   visible=("bool", False))
    prop(about, "cursor", "cursor", "PointingHandCursor")
    frame = widget("TPanel", "PreviewFramePanel", geometry=("rect", (8, 8, 300, 86)),
                   visible=("bool", False))
    prop(frame, "caption", "string", "")
    vbox(frame, [
        scroll_group("SelectFrameGroupBox", "Selected frame - none (0 of 0)", "SelectFrameScrollBar",
                     0, 0, 0),
        hrow(["stretch", button("PreviewFrameButton", "Preview frame")])], (4, 4, 4, 4), 2)
    info = panel("VideoInformationPanel", "", None)
    prop(info, "geometry", "rect", (8, 100, 300, 22))
    prop(info, "visible", "bool", False)
    minimum = widget("TPanel", "MinimumSizePanel", geometry=("rect", (0, 0, 1, 1)))
    prop(minimum, "caption", "string", "")
    for w in (main, about, frame, info, minimum):
        p.append(w)
    return p


def status_bar():
    info = panel("InfoPanel", "  No image loaded.", 24)
    progress = panel("ProgressPanel", "  Rendering filter", None)
    prop(progress, "visible", "bool", False)
    prop(progress, "minimumSize", "size", (250, 0))
    bar = widget("QProgressBar", "ProgressBar", minimum=("number", 0), maximum=("number", 64),
                 value=("number", 0), textVisible=("bool", False))
    progress.append(layout("QHBoxLayout", "ProgressPanelLayout", [bar], (112, 3, 4, 3), 0))
    zoom = panel("ZoomPanel", "Zoom:", None)
    prop(zoom, "minimumSize", "size", (190, 0))
    zoom_bar = scrollbar("ZoomScrollBar", 0, 4, 2, page=1)
    prop(zoom_bar, "minimumSize", "size", (70, 0))
    zoom.append(layout("QHBoxLayout", "ZoomPanelLayout", [
        zoom_bar, combo("ZoomComboBox", ["25%", "50%", "100%", "200%", "400%"], 2)],
        (44, 1, 2, 1), 4))
    info.append(layout("QHBoxLayout", "InfoPanelLayout", ["stretch", progress, zoom], (0, 0, 0, 0), 2))
    return info


# ---- Menu -----------------------------------------------------------------

def action(ui, name, text, shortcut=None, enabled=True, checkable=False, checked=False,
           visible=True):
    a = ET.SubElement(ui, "action", name=name)
    prop(a, "text", "string", text)
    if shortcut:
        prop(a, "shortcut", "string", shortcut)
    if not enabled:
        prop(a, "enabled", "bool", False)
    if checkable:
        prop(a, "checkable", "bool", True)
        prop(a, "checked", "bool", checked)
    if not visible:
        prop(a, "visible", "bool", False)
    return a


def menu(name, title, entries, enabled=True):
    m = widget("QMenu", name, title=("string", title))
    if not enabled:
        prop(m, "enabled", "bool", False)
    for e in entries:
        if e == "-":
            ET.SubElement(m, "addaction", name="separator")
        elif isinstance(e, ET.Element):
            m.append(e)
            ET.SubElement(m, "addaction", name=e.get("name"))
        else:
            ET.SubElement(m, "addaction", name=e)
    return m


def build():
    ui = E("ui", version="4.0")
    ET.SubElement(ui, "class").text = "TMainWindow"
    form = widget("QMainWindow", "TMainForm", geometry=("rect", (0, 0, 795, 606)),
                  windowTitle=("string", "Pictorel v0.27.112 (beta)"))
    ui.append(form)

    central = widget("QWidget", "CentralWidget")
    pages = widget("QTabWidget", "MainPageControl", currentIndex=("number", 0))
    prop(pages, "minimumSize", "size", (256, 0))
    prop(pages, "maximumSize", "size", (256, 16777215))
    prop(pages, "usesScrollButtons", "bool", True)
    for t in (image_adjustments_tab(), enhancement_tools_tab(), special_effects_tab(), video_tab(),
              select_input_folder_tab()):
        pages.append(t)
    body = hrow([pages, image_panel()], spacing=0)
    central.append(layout("QVBoxLayout", "CentralLayout", [body, status_bar()], (0, 0, 0, 0), 0))
    form.append(central)

    # Actions first (the menus refer to them by name).
    acts = []
    def a(*args, **kw):
        acts.append((args, kw))
    a("Open1", "Open", "Ctrl+O")
    for i in range(1, 6):
        a(f"Recent{i}", "  ", visible=False)
    a("Saveas1", "Save as", "Ctrl+Shift+S", enabled=False)
    a("Exit1", "Exit", "Alt+F4")
    a("Undo1", "Undo", "Ctrl+Z", enabled=False)
    a("Redo1", "Redo", "Ctrl+Shift+Z", enabled=False)
    a("Startbatchrecording1", "Start batch recording", enabled=False)
    a("Stopbatchrecording1", "Stop batch recording", enabled=False)
    a("Continuebatchrecording1", "Continue batch recording", enabled=False)
    a("Applybatchonthisimage1", "Apply batch on this image", enabled=False)
    a("Applybatch1", "Apply batch on a folder", enabled=False)
    zooms = [("N251", "25%"), ("N501", "50%"), ("N1001", "100%"), ("N2001", "200%"), ("N4001", "400%")]
    for i, (name, text) in enumerate(zooms):
        a(name, text, f"Ctrl+{i + 1}", checkable=True, checked=(i == 2))
    a("Showstatusbar1", "Show status bar", "Alt+S", checkable=True, checked=True)
    a("Showtoolbar1", "Show toolbar", "Alt+T", checkable=True, checked=True)
    adjust_items = ["BrightnessContrast1", "SharpenBlur1", "HueSaturation1", "LevelsGama1",
                    "ResizeCrop1", "Rotation1"]
    for name, text in zip(adjust_items, ADJUSTMENTS):
        a(name, text)
    a("Enhancementtools1", "Enhancement tools")
    a("Convolution1", "Convolution")
    a("Lightningeffects1", "Lightning effects")
    artistic_items = ["DiffuseGlow1", "EdgeDetect1", "Emboss1", "Icey1", "Painting1"]
    for name, text in zip(artistic_items, ["Diffuse Glow", "Edge detect", "Emboss", "Icey", "Painting"]):
        a(name, text)
    a("Enablevideopreview1", "Enable video preview", enabled=False)
    a("Previewcurrentframe1", "Preview current frame", enabled=False)
    a("Applyfilterengine1", "Apply filter engine", enabled=False)
    a("Setupfilterengine1", "Set video preferences")
    a("About1", "About")
    a("Help2", "Help")

    bar = widget("QMenuBar", "MainMenu", geometry=("rect", (0, 0, 795, 22)))
    bar.append(menu("File1", "File", [
        "Open1", menu("Openrecent1", "Open Recent", [f"Recent{i}" for i in range(1, 6)]),
        "Saveas1", "-", "Exit1"]))
    bar.append(menu("Edit1", "Edit", [
        "Undo1", "Redo1", "-", "Startbatchrecording1", "Stopbatchrecording1",
        "Continuebatchrecording1", "-", "Applybatchonthisimage1", "Applybatch1"]))
    bar.append(menu("View1", "View", [
        menu("Zoom1", "Zoom", [n for n, _ in zooms]), "Showstatusbar1", "Showtoolbar1"]))
    bar.append(menu("Filters1", "Filters", adjust_items + [
        "-", "Enhancementtools1", "-", "Convolution1", "Lightningeffects1",
        menu("Artisticeffects1", "Artistic effects", artistic_items), "-",
        menu("Videoprocessing1", "Video processing",
             ["Enablevideopreview1", "Previewcurrentframe1", "Applyfilterengine1"]),
        "Setupfilterengine1"]))
    bar.append(menu("Help1", "Help", ["About1", "Help2"]))
    for m in bar.findall("widget"):
        ET.SubElement(bar, "addaction", name=m.get("name"))
    form.append(bar)

    for args, kw in acts:
        action(form, *args, **kw)

    custom = ET.SubElement(ui, "customwidgets")
    for cls, base, container in (("TPanel", "QFrame", True), ("TImageControl", "QWidget", False)):
        cw = ET.SubElement(custom, "customwidget")
        ET.SubElement(cw, "class").text = cls
        ET.SubElement(cw, "extends").text = base
        ET.SubElement(cw, "header").text = "Controls.h"
        if container:
            ET.SubElement(cw, "container").text = "1"
    ET.SubElement(ui, "resources")
    ET.SubElement(ui, "connections")
    return ui


def load_table(args):
    if args.table:
        text = Path(args.table).read_text(encoding="utf-8")
    else:
        text = subprocess.run([args.cli, "ops", "--json"], check=True, capture_output=True,
                              text=True).stdout
    for field in json.loads(text)["settings"]:
        TABLE[field["control"]] = field


def main():
    parser = argparse.ArgumentParser(description="Writes the main window's Designer form.")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--cli", default=str(ROOT / "build" / "cli" / "pictorel-cli"),
                        help="pictorel-cli to list the settings table with")
    source.add_argument("--table", help="the settings table as `pictorel-cli ops --json` wrote it")
    parser.add_argument("--output", default=str(ROOT / "ui" / "MainWindow.ui"))
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail when the output differs from what is generated")
    args = parser.parse_args()
    load_table(args)
    ui = build()
    ET.indent(ui, space=" ")
    out = Path(args.output)
    text = '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(ui, encoding="unicode") + "\n"
    if args.check:
        if out.read_text(encoding="utf-8") != text:
            print(f"{out} is not the form the generator and the settings table make; "
                  "run ui/tools/generate_form.py")
            return 1
        print(f"{out} is the generated form")
        return 0
    out.write_text(text, encoding="utf-8")
    print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
