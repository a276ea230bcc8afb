import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts
import Tavrin.Design

C.ApplicationWindow {
    id: window
    width: 1180
    height: 820
    visible: true
    title: "Tavrin design gallery"
    color: Theme.windowBackground

    readonly property var sections: ["Theme", "Surfaces", "Graph", "Spectrum", "Controls", "LevelBar",
                                     "Numeric", "Furniture", "Console", "Waterfall", "Decay", "Correction", "Customize", "Theming"]
    property string current: sections.indexOf(gallerySection) >= 0 ? gallerySection : "Theme"

    Rectangle {
        anchors.fill: parent
        visible: Theme.tintBackground
        color: Qt.rgba(Theme.backgroundTint.r, Theme.backgroundTint.g, Theme.backgroundTint.b, 0.06)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 170
            color: Theme.windowBackground
            Column {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 2
                Repeater {
                    model: window.sections
                    delegate: Rectangle {
                        required property string modelData
                        width: 150
                        height: 28
                        radius: 6
                        color: window.current === modelData
                               ? (Theme.hasSelectionFill ? Theme.selectionFill : Theme.accent) : "transparent"
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 10
                            text: parent.modelData
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            color: window.current === parent.modelData ? "white" : Theme.primary
                        }
                        MouseArea { anchors.fill: parent; onClicked: window.current = parent.modelData }
                    }
                }
                Item { width: 1; height: 12 }
                EQSegmented {
                    width: 150
                    items: [{ value: 0, label: "Auto" }, { value: 1, label: "Light" }, { value: 2, label: "Dark" }]
                    selection: Theme.appearance
                    onChosen: v => Theme.appearance = v
                }
            }
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: {
                switch (window.current) {
                case "Surfaces": return surfaces
                case "Graph": return graph
                case "Spectrum": return spectrum
                case "Controls": return controls
                case "LevelBar": return levelBars
                case "Numeric": return numeric
                case "Furniture": return furniture
                case "Console": return consoleCard
                case "Waterfall": return waterfall
                case "Decay": return decay
                case "Correction": return correction
                case "Customize": return customize
                case "Theming": return theming
                default: return tokens
                }
            }
        }
    }

    component Caption: Text {
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: Theme.secondary
    }

    Component {
        id: tokens
        EQPane {
            maxWidth: 900
            EQPaneTitle { title: "Theme and tokens"; subtitle: (Theme.dark ? "Dark" : "Light") + (Theme.increasedContrast ? ", increased contrast" : "") + " — accent, curve, hues, surfaces and fonts." }
            Caption { text: "Hues" }
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: ["blue", "green", "orange", "pink", "purple", "teal", "cyan", "yellow", "red", "indigo", "mint", "brown", "grey"]
                    delegate: Column {
                        required property string modelData
                        spacing: 3
                        Rectangle { width: 56; height: 32; radius: 6; color: Theme.hue(parent.modelData); border.width: 0.5; border.color: Theme.hairline }
                        Text { text: parent.modelData; font.family: Theme.fontFamily; font.pixelSize: 10; color: Theme.secondary }
                    }
                }
            }
            Item { width: 1; height: 14 }
            Caption { text: "Band colours 0 … 9 and device tints" }
            Row {
                spacing: 6
                Repeater { model: 10; delegate: Rectangle { required property int index; width: 24; height: 24; radius: 12; color: Theme.bandColor(index); Text { anchors.centerIn: parent; text: parent.index; color: "white"; font.pixelSize: 10; font.bold: true } } }
                Item { width: 20; height: 1 }
                Repeater { model: ["builtIn", "bluetooth", "airplay", "usb", "hdmi", "displayPort", "thunderbolt", "aggregate", "multiOutput", "virtual", "other"]
                    delegate: Rectangle { required property string modelData; width: 24; height: 24; radius: 5; color: Theme.transportTint(modelData) } }
            }
            Item { width: 1; height: 14 }
            Caption { text: "Surfaces and strokes" }
            Row {
                spacing: 10
                Repeater {
                    model: [["textBackground", Theme.textBackground], ["controlBackground", Theme.controlBackground], ["separator", Theme.separator],
                            ["faintFill", Theme.faintFill], ["subtleFill", Theme.subtleFill], ["hairline", Theme.hairline], ["softHairline", Theme.softHairline]]
                    delegate: Column {
                        required property var modelData
                        spacing: 3
                        Rectangle { width: 90; height: 36; radius: 6; color: parent.modelData[1]; border.width: 1; border.color: Theme.separator }
                        Text { text: parent.modelData[0]; font.family: Theme.fontFamily; font.pixelSize: 10; color: Theme.secondary }
                    }
                }
            }
            Item { width: 1; height: 14 }
            Caption { text: "Accent and curve (resolved), selection fill" }
            Row {
                spacing: 10
                Rectangle { width: 90; height: 36; radius: 6; color: Theme.accent }
                Rectangle { width: 90; height: 36; radius: 6; color: Theme.curve }
                Rectangle { width: 90; height: 36; radius: 6; color: Theme.hasSelectionFill ? Theme.selectionFill : "transparent"; border.width: 1; border.color: Theme.separator }
            }
            Item { width: 1; height: 14 }
            Caption { text: "Fonts" }
            Column {
                spacing: 4
                Text { text: "Title bold — Equalizer"; font.family: Theme.fontFamily; font.pixelSize: Theme.titleSize; font.weight: Font.Bold; color: Theme.primary }
                Text { text: "Headline — Sidebar modules"; font.family: Theme.fontFamily; font.pixelSize: Theme.headlineSize; font.weight: Font.DemiBold; color: Theme.primary }
                Text { text: "Body medium — Correction layer"; font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize; font.weight: Font.Medium; color: Theme.primary }
                Text { text: "Callout — Match loudness"; font.family: Theme.fontFamily; font.pixelSize: Theme.calloutSize; color: Theme.primary }
                Text { text: "Subheadline — secondary"; font.family: Theme.fontFamily; font.pixelSize: Theme.subheadlineSize; color: Theme.secondary }
                Column {
                    EQMono { text: "1234.5"; size: 13; fixedWidth: 90; align: Text.AlignRight }
                    EQMono { text: "-7.25"; size: 13; fixedWidth: 90; align: Text.AlignRight }
                    EQMono { text: "+0.1"; size: 13; fixedWidth: 90; align: Text.AlignRight }
                }
                Text { text: Format.frequency(2500) + "  ·  " + Format.gain(-6) + "  ·  " + Format.frequencyShort(1500); font.family: Theme.fontFamily; font.pixelSize: 13; color: Theme.primary }
            }
        }
    }

    Component {
        id: surfaces
        EQPane {
            maxWidth: 900
            EQPaneTitle { title: "Press style and surfaces" }
            Row {
                spacing: 24
                Repeater {
                    model: [[EQSurface.Card, "Card"], [EQSurface.Bevel, "Bevel"], [EQSurface.AccentBevel, "Accent bevel"], [EQSurface.Inset, "Inset"]]
                    delegate: EQPressButton {
                        required property var modelData
                        pressScale: 0.94
                        help: modelData[1]
                        contentItem: Item {
                            implicitWidth: 140
                            implicitHeight: 70
                            EQSurface { anchors.fill: parent; anchors.margins: -margin; kind: parent.parent.modelData[0]; radius: 8 }
                            Text { anchors.centerIn: parent; text: parent.parent.modelData[1]; font.family: Theme.fontFamily; font.pixelSize: 13; color: parent.parent.modelData[0] === EQSurface.AccentBevel ? "white" : Theme.primary }
                        }
                    }
                }
            }
            Item { width: 1; height: 20 }
            Row {
                spacing: 10
                EQSmallButton { text: "Bordered"; systemImage: "power" }
                EQSmallButton { text: "Prominent"; prominent: true }
                EQSmallButton { text: "Disabled"; enabled: false }
                EQIconButton { systemImage: "square.on.square"; help: "Copy" }
                EQIconButton { systemImage: "slider.vertical.3"; active: true; help: "Active" }
                EQSwitch { checked: true; text: "Switch" }
                EQSwitch { checked: false; text: "Switch" }
                EQSlider { from: -24; to: 12; value: -6; help: "Slider" }
            }
            Item { width: 1; height: 20 }
            Row {
                spacing: 10
                EQHorizontalSlider { width: 150; height: 20; value: 0.6; accessibleName: "Slider" }
                EQHorizontalSlider { width: 96; height: 20; from: -24; to: 24; value: 6; enabled: false; accessibleName: "Disabled slider" }
                EQCheckBox { checked: true; text: "Check box" }
                EQCheckBox { checked: false; text: "Check box" }
                EQPopUpButton { width: 104; titles: ["Peak", "Low Shelf", "High Shelf"]; currentIndex: 1; label: "Pop-up button"; onActivated: index => currentIndex = index }
                EQTextField { width: 62; mono: true; size: 11; text: "1,000"; horizontalAlignment: TextInput.AlignRight }
                EQTextField { plain: true; size: 15; font.weight: Font.DemiBold; text: "Plain field" }
                EQSmallButton { text: "Destructive…"; destructive: true; onClicked: galleryConfirm.open() }
                EQColorPicker { id: galleryColor; text: "Custom"; help: "Pick any color"; color: Theme.teal; onPicked: chosen => galleryColor.color = chosen }
                EQConfirmDialog { id: galleryConfirm; title: "Clear everything?"; message: "A confirmation with a destructive action."; confirmText: "Clear"; destructive: true }
                EQPopupPicker {
                    id: galleryPicker
                    label: "Rate"
                    choices: ["44.1 kHz", "48 kHz", "96 kHz"]
                    currentIndex: 1
                    onChosen: index => galleryPicker.currentIndex = index
                }
            }
            Item { width: 1; height: 20 }
            Caption { text: "Symbols" }
            Flow {
                width: parent.width
                spacing: 12
                Repeater {
                    model: ["power", "slider.vertical.3", "arrow.counterclockwise", "square.on.square", "questionmark.circle", "point.forward.to.point.capsulepath",
                            "waveform.path.ecg", "circle.lefthalf.filled", "line.3.horizontal", "checkmark.circle.fill", "hifispeaker.2", "mic", "headphones",
                            "ear.badge.waveform", "rotate.3d", "waveform.path", "puzzlepiece.extension", "slider.horizontal.below.rectangle", "arrow.triangle.branch",
                            "record.circle", "waveform.badge.magnifyingglass", "ruler", "square.stack.3d.up", "arrow.triangle.2.circlepath", "paintbrush", "gearshape", "tray",
                            "lock.shield", "info.circle", "clock.arrow.circlepath", "app.dashed", "rectangle.3.group", "arrow.turn.up.right", "chevron.right", "checkmark", "circle",
                            "dot.radiowaves.left.and.right", "plus", "xmark", "pencil", "wave.3.right.circle", "airplayaudio", "display", "bolt.horizontal", "waveform.circle", "hifispeaker"]
                    delegate: EQIconTile { required property int index; required property string modelData; systemImage: modelData; tint: Theme.bandColor(index); size: 32; glyph: 16 }
                }
            }
        }
    }

    Component {
        id: graph
        EQPane {
            id: graphPane
            maxWidth: 900
            property var bands: {
                let list = []
                const types = ["lowshelf", "bell", "bell", "bell", "notch", "highshelf", "highpass", "bell"]
                const freqs = [60, 180, 700, 1800, 3600, 9000, 25, 12500]
                const gains = [4, -3, 2.5, -5, 0, 3, 0, 18]
                for (let i = 0; i < 8; ++i)
                    list.push({ id: i + 1, type: types[i], freq: freqs[i], gain: gains[i], q: i === 4 ? 8 : 1.1, on: true, solo: false, color: Theme.bandColor(i) })
                return list
            }
            property var selected: 2
            property bool bypass: false
            EQPaneTitle { title: "EQ graph"; subtitle: "Drag a handle; band 8 lies beyond the ±15 dB range. Secondary set dashed." }
            EQSectionCard {
                radius: 12
                Item {
                    width: parent.width
                    height: 236 + 24
                    EQInsetPanel { anchors.fill: parent; anchors.margins: 12 }
                    EQGraphView {
                        x: 12; y: 12
                        width: parent.width - 24
                        height: 236
                        bands: graphPane.bands
                        secondary: [{ id: 1, type: "bell", freq: 250, gain: -6, q: 0.8, on: true, solo: false, color: Theme.bandColor(0) },
                                    { id: 2, type: "highshelf", freq: 6000, gain: -4, q: 0.7071, on: true, solo: false, color: Theme.bandColor(1) }]
                        primaryLabel: "L + R"
                        secondaryLabel: "Right"
                        selectedID: graphPane.selected
                        bypassed: graphPane.bypass
                        glow: true
                        range: 15
                        spectrum: galleryFeed
                        spectrumTap: 1
                        Accessible.role: Accessible.Grouping
                        onSelect: id => graphPane.selected = id
                        onDrag: (id, frequency, gain, secondary) => {
                            if (secondary) return
                            let list = graphPane.bands.slice()
                            for (let i = 0; i < list.length; ++i)
                                if (list[i].id === id) { let b = Object.assign({}, list[i]); b.freq = frequency; b.gain = gain; list[i] = b }
                            graphPane.bands = list
                        }
                    }
                }
            }
            Item { width: 1; height: 12 }
            Row { spacing: 10; EQSwitch { id: bypassSwitch; text: "Bypassed"; onToggled: graphPane.bypass = checked } Text { text: "Bypassed"; color: Theme.primary; font.family: Theme.fontFamily; font.pixelSize: 12 } }
        }
    }

    Component {
        id: spectrum
        EQPane {
            maxWidth: 900
            EQPaneTitle { title: "EQ spectrum layer"; subtitle: "Pre-EQ tap (fill + output line) and post-EQ tap (fill only)." }
            Repeater {
                model: [0, 1]
                delegate: Item {
                    required property int modelData
                    width: parent.width
                    height: 190
                    EQInsetPanel { anchors.fill: parent; anchors.bottomMargin: 10 }
                    EQSpectrumLayer { anchors.fill: parent; anchors.bottomMargin: 10; feed: galleryFeed; tap: parent.modelData; bottomInset: 16; verticalInset: 30 }
                }
            }
        }
    }

    Component {
        id: controls
        EQPane {
            maxWidth: 900
            EQPaneTitle { title: "Sliders, faders and knobs" }
            Row {
                spacing: 6
                Repeater {
                    model: [["32", 3], ["64", 5.5], ["125", 2], ["250", 0], ["500", -2.5], ["1k", -6], ["2k", 0.04], ["4k", 4], ["8k", 12], ["16k", -12]]
                    delegate: EQFader { required property var modelData; label: modelData[0]; value: modelData[1]; range: 12; sliderHeight: 170 }
                }
            }
            Item { width: 1; height: 24 }
            Row {
                spacing: 30
                EQKnob { label: "Bass"; value: 6; size: 64 }
                EQKnob { label: "Mid"; value: 0; size: 64 }
                EQKnob { label: "Treble"; value: -3.5; size: 64 }
                EQKnob { label: "Disabled"; value: 2; size: 64; disabled: true }
                EQVerticalSlider { width: 24; height: 150; from: 0; to: 1; value: 0.6; tint: Theme.orange }
                EQVerticalSlider { width: 24; height: 150; from: 0; to: 1; value: 0.3; enabled: false }
            }
        }
    }

    Component {
        id: levelBars
        EQPane {
            maxWidth: 700
            EQPaneTitle { title: "Level bars" }
            Column {
                width: parent.width
                spacing: 22
                EQLevelBar { width: parent.width; from: 0; to: 2; value: 1.5; neutral: 1; snap: 0.03; boostFrom: 1; fillsFromNeutral: true; scaleLeading: "0 %"; scaleAtNeutral: "100 %"; scaleTrailing: "200 %"; scaleTrailingTint: Theme.orange; accessibilityLabelText: "Volume" }
                EQLevelBar { width: parent.width; from: 0; to: 1; value: 0.35; scaleLeading: "Dry"; scaleTrailing: "Wet"; accessibilityLabelText: "Mix" }
                EQLevelBar { width: parent.width; from: -1; to: 1; value: -0.4; neutral: 0; fillsFromNeutral: true; compact: true; accessibilityLabelText: "Balance" }
                EQLevelBar { width: parent.width; from: 0; to: 1; value: 0.7; dimmed: true; accessibilityLabelText: "Dimmed" }
                EQLevelBar { width: parent.width; from: 0; to: 1; value: 1; accessibilityLabelText: "Full" }
            }
        }
    }

    Component {
        id: numeric
        EQPane {
            maxWidth: 700
            EQPaneTitle { title: "Numeric cells and value fields"; subtitle: "Click a read-out to type an exact value." }
            EQSectionCard {
                Column {
                    width: parent.width
                    padding: 16
                    spacing: 10
                    Row {
                        spacing: 14
                        property real freq: 1000
                        property real q: 0.707
                        EQNumCell { value: parent.freq; cellWidth: 70; suffix: " Hz"; label: "Frequency"; decimals: 0; onCommit: v => parent.freq = v }
                        EQNumCell { value: parent.q; cellWidth: 50; label: "Q"; decimals: 2; onCommit: v => parent.q = v }
                    }
                    Row {
                        spacing: 14
                        property real mix: 0.75
                        EQValueField { text: Format.fixed(parent.mix * 100, 0) + " %"; value: parent.mix; from: 0; to: 1; displayScale: 100; defaultValue: 1; label: "Mix"; fieldWidth: 60; onCommit: v => parent.mix = v }
                        EQValueField { text: "12 ms"; value: 12; from: 0; to: 100; label: "Delay"; fieldWidth: 60 }
                    }
                }
            }
        }
    }

    Component {
        id: furniture
        EQPane {
            maxWidth: 760
            EngineStatus { id: engine; status: EngineStatus.Stopped; isEnabled: false }
            EQPaneTitle {
                title: "Equalizer"
                subtitle: "Page furniture: title with engine badge, engine banner, cards, headers, badges and empty state."
                EQEngineStateBadge { engine: engine }
            }
            EQEngineOffBanner { engine: engine; message: "The equalizer needs Tavrin to be on." }
            Item { width: 1; height: 16 }
            EQGroupLabel { text: "Devices"; EQCountBadge { text: "3" } }
            EQSectionCard {
                EQCardHeader { systemImage: "hifispeaker.2"; title: "Built-in Speakers"; subtitle: "48 kHz · 2 channels"; EQOnOffBadge { isOn: true; featureName: "Routing" } }
                EQCardHeader { systemImage: "headphones"; tint: Theme.orange; title: "USB Headset"; EQBadge { text: "USB"; tint: Theme.orange } }
                EQCardHeader { title: "No symbol"; subtitle: "A header without a tile"; EQIconButton { systemImage: "gearshape"; help: "Settings" } }
            }
            Item { width: 1; height: 16 }
            EQMasterToggleCard { systemImage: "arrow.triangle.branch"; title: "Routing"; subtitle: "Send apps to different devices."; isOn: true; help: "Turn routing on or off" }
            Item { width: 1; height: 16 }
            EQSectionCard { EQEmptyState { systemImage: "tray"; title: "No recordings yet"; blurb: "Recordings you make appear here, newest first, with their length and format." } }
            Item { width: 1; height: 16 }
            EQHeaderActions { title: "Import"; systemImage: "square.on.square"; help: "Import a filter"; menuTitle: "More"; menuSystemImage: "chevron.down"; menuHelp: "More actions" }
            Item { width: 1; height: 16 }
            EQSmallButton { text: "Show Alert…"; onClicked: galleryAlert.open() }
            EQAlert {
                id: galleryAlert
                title: "New preset"
                message: "Save the current equalizer and volume/balance as a named preset."
                hasField: true
                placeholder: "Preset name"
                confirmText: "Save"
                confirmEnabled: fieldText.trim().length > 0
            }
        }
    }

    Component {
        id: consoleCard
        EQPane {
            id: consolePane
            maxWidth: 760
            property int mode: 1
            property bool on: true
            property string slot: "a"
            property bool match: true
            property bool headroom: false
            property string phase: "linear"
            EQConsoleCard {
                mode: consolePane.mode
                isEnabled: consolePane.on
                isFlat: false
                matchLoudness: consolePane.match
                headroomGuard: consolePane.headroom
                trimDB: -3.04
                abSlot: consolePane.slot
                phaseMode: consolePane.phase
                isLinearPhaseEngaged: consolePane.phase === "linear"
                linearPhaseLatencyMs: Format.latencyMs(557, 0)
                onModeChosen: m => consolePane.mode = m
                onEnabledToggled: v => consolePane.on = v
                onSelectSlot: s => consolePane.slot = s
                onMatchToggled: v => consolePane.match = v
                onHeadroomToggled: v => consolePane.headroom = v
                onPhaseChosen: p => consolePane.phase = p
            }
            Item { width: 1; height: 16 }
            Item {
                width: 420
                height: consoleNarrow.implicitHeight
                EQConsoleCard { id: consoleNarrow; width: 420; mode: 2; isFlat: true; phaseMode: "minimum"; headroomGuard: true; trimDB: 2 }
            }
        }
    }

    Component {
        id: waterfall
        EQPane {
            maxWidth: 900
            EQPaneTitle { title: "Waterfall map"; subtitle: "Age axis, 240 bins, 512 columns capacity (map of the analysis page)." }
            WaterfallCanvas {
                width: parent.width
                height: 300
                binCount: 240
                capacity: 512
                timeSpan: 16.896
                timeAxis: 1
                values: {
                    let v = []
                    for (let c = 0; c < 300; ++c)
                        for (let i = 0; i < 240; ++i) {
                            const base = 0.75 - i / 240 * 0.6 + 0.15 * Math.sin(i / 9 + c / 17)
                            v.push(c % 60 < 4 ? 0.95 : Math.max(0, base - (c % 23) * 0.01))
                        }
                    return v
                }
            }
            Item { width: 1; height: 16 }
            EQPaneTitle { title: "Decay map"; subtitle: "Elapsed axis, point grid, −40 … 0 dB." }
            WaterfallCanvas {
                width: parent.width
                height: 260
                binCount: 120
                capacity: 80
                timeSpan: 0.0395
                timeAxis: 0
                binGrid: 1
                minHz: 20; maxHz: 20000; floorDB: -40; ceilingDB: 0
                values: {
                    let v = []
                    for (let s = 0; s < 80; ++s)
                        for (let i = 0; i < 120; ++i)
                            v.push(Math.max(0, Math.min(1, 1 - s / 80 * (0.4 + i / 120))))
                    return v
                }
            }
        }
    }

    Component {
        id: decay
        EQPane {
            maxWidth: 900
            EQPaneTitle { title: "Decay surface"; subtitle: "80 slices 0.5 ms apart, reliable above 150 Hz, smoothed 1/6 octave." }
            DecaySurfaceCanvas {
                width: parent.width
                height: 440
                minHz: 20; maxHz: 20000; floorDB: -40; ceilingDB: 0
                timeAxis: 0
                reliableAboveHz: 150
                smoothingFractionOfOctave: 6
                sliceOffsets: { let o = []; for (let s = 0; s < 80; ++s) o.push(s * 0.0005); return o }
                slices: {
                    let all = []
                    for (let s = 0; s < 80; ++s) {
                        let slice = []
                        for (let i = 0; i < 120; ++i)
                            slice.push(-2 - s * (0.3 + i / 120 * 0.5) + 4 * Math.sin(i / 7))
                        all.push(slice)
                    }
                    return all
                }
            }
        }
    }

    Component {
        id: correction
        EQPane {
            maxWidth: 760
            EQPaneTitle { title: "Correction layer" }
            CorrectionLayerViewModel { id: correctionModel; store: galleryCorrection }
            CorrectionLayerRow { model: correctionModel }
        }
    }

    Component {
        id: theming
        EQPane {
            maxWidth: 700
            CustomizationViewModel { id: themingModel; store: galleryCustomization }
            ThemingSection { viewModel: themingModel }
        }
    }

    Component {
        id: customize
        CustomizationView { store: galleryCustomization }
    }
}
