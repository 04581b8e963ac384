/*
 * Builds the control models of the window and the four pages. Each builder adds controls with an
 * id, a kind, a label and a group. Check boxes, radios and edits get bindings that read and write
 * Settings fields through references, so a page's value is the settings field itself, not a copy.
 * Those references point into the Settings passed to Ui, which must outlive the Ui; in Core,
 * settings is declared before ui. Descriptions are added after every page is built, and a
 * description whose id a page lacks is skipped.
 */
#include "model/pages.h"

#include <string>

namespace qv {

namespace {

// The getter returns the field's current text and the setter overwrites it; both hold a reference,
// so the field must outlive the control.
TextBinding bind(std::string& field) {
    return {[&field] { return field; }, [&field](const std::string& t) { field = t; }};
}

CheckBinding bind(bool& field) {
    return {[&field] { return field; }, [&field](bool b) { field = b; }};
}

// Binds one radio to one enum value. The getter is true when the field holds that value. The
// setter acts only on true, so unchecking a radio never changes the field; the newly checked
// sibling sets it.
template <typename E>
CheckBinding bind_choice(E& field, E value) {
    return {[&field, value] { return field == value; },
            [&field, value](bool b) {
                if (b) field = value;
            }};
}

// Buttons and labels start by showing their label; other kinds get their text from a binding or
// from the builder.
Control make(int id, ControlKind kind, std::string label, std::string group = {}) {
    Control c;
    c.id = id;
    c.kind = kind;
    c.label = std::move(label);
    c.group = std::move(group);
    if (kind == ControlKind::button || kind == ControlKind::label) c.text = c.label;
    return c;
}

Control button(int id, std::string label, std::string group = {}) {
    return make(id, ControlKind::button, std::move(label), std::move(group));
}

Control check(int id, std::string label, bool& field, std::string group = {}) {
    Control c = make(id, ControlKind::check_box, std::move(label), std::move(group));
    c.check_binding = bind(field);
    return c;
}

template <typename E>
Control radio(int id, std::string label, std::string group, E& field, E value) {
    Control c = make(id, ControlKind::radio, std::move(label), std::move(group));
    c.check_binding = bind_choice(field, value);
    return c;
}

// digits marks the edit as accepting only digits; the text itself lives in the bound settings
// field.
Control edit(int id, std::string label, std::string& field, bool digits, std::string group = {}) {
    Control c = make(id, ControlKind::edit, std::move(label), std::move(group));
    c.text_binding = bind(field);
    c.digits_only = digits;
    return c;
}

// A display label shows "-" until something fills it.
Control display(int id, std::string label, std::string group) {
    Control c = make(id, ControlKind::label, std::move(label), std::move(group));
    c.text = "-";
    return c;
}

// A spin steps the edit named by buddy. position is its starting step, and lo and hi bound it: the
// GOP spin starts at 15 within 1..36.
Control spin(int id, std::string label, int buddy, int position, int lo, int hi,
             std::string group) {
    Control c = make(id, ControlKind::spin, std::move(label), std::move(group));
    c.buddy = buddy;
    c.position = position;
    c.minimum = lo;
    c.maximum = hi;
    return c;
}

// Gives consecutive ids from first_id, one per text, so five texts use first_id through first_id +
// 4.
void add_statics(PageModel& page, int first_id, std::string group,
                 std::initializer_list<const char*> texts) {
    int id = first_id;
    for (const char* t : texts) {
        // make does not copy the label into the text of a static, so the text is set on the next
        // line.
        Control c = make(id++, ControlKind::static_text, t, group);
        c.text = t;
        page.add(std::move(c));
    }
}

// The window's own controls: the page tabs, the info caption, the message line and the three
// global buttons.
void build_window(PageModel& p) {
    Control tabs = make(win::TABS, ControlKind::tab_control, "tabs");
    // Tab entries in this order; selection 0 opens the Main page.
    tabs.entries = {"Main", "Advanced", "Matrix", "Preview/Chapters"};
    tabs.selection = 0;
    p.add(std::move(tabs));
    Control caption = make(win::INFO_CAPTION, ControlKind::static_text, "info");
    caption.text = "info";
    p.add(std::move(caption));
    Control message = make(win::MESSAGE, ControlKind::label, "message line");
    // Cleared because a label would otherwise start by showing its label "message line".
    message.text.clear();
    p.add(std::move(message));
    p.add(button(win::ENCODE, "encode"));
    p.add(button(win::EXIT, "exit"));
    p.add(button(win::ABOUT, "about QV"));
}

// The Main page: file buttons, ini buttons, bitrate and frame-range fields, profile, DC precision,
// aspect ratio, switches, info buttons and the movie displays.
void build_main(PageModel& p, Settings& s) {
    // The three file buttons start with their unset captions, taken from constants.
    p.add(button(mainp::INPUT, INPUT_CAPTION_UNSET, "files"));
    p.add(button(mainp::OUTPUT, OUTPUT_CAPTION_UNSET, "files"));
    p.add(button(mainp::LOG, LOG_CAPTION_UNSET, "files"));
    p.add(button(mainp::LOAD_INI, "load ini file", "ini file"));
    p.add(button(mainp::SAVE_INI, "save ini file", "ini file"));
    p.add(button(mainp::LOAD_QV_INI, "load QV.ini", "ini file"));
    p.add(button(mainp::SAVE_QV_INI, "save QV.ini", "ini file"));

    const std::string rate = "bitrate";
    // Both bitrate radios bind to bitrate_mode, so exactly the radio matching the field reads as
    // checked.
    p.add(radio(mainp::AVERAGE_BITRATE, "average bitrate", rate, s.bitrate_mode,
                BitrateMode::average_bitrate));
    p.add(radio(mainp::FILE_LENGTH, "file length", rate, s.bitrate_mode, BitrateMode::file_length));
    p.add(edit(mainp::FILE_LENGTH_KB, "file length in kbytes", s.file_length_kb, true, rate));
    p.add(edit(mainp::AVG_KBPS, "average (kb/s)", s.avg_bitrate, true, rate));
    p.add(edit(mainp::MAX_KBPS, "maximum (kb/s)", s.max_bitrate, true, rate));

    const std::string range = "frame range";
    p.add(edit(mainp::START_FRAME, "start frame", s.start_frame, true, range));
    p.add(edit(mainp::END_FRAME, "end frame", s.end_frame, true, range));
    p.add(button(mainp::ALL_FRAMES, "all frames", range));

    p.add(radio(mainp::FAST, "Fast", "profile", s.profile, Profile::fast));
    p.add(radio(mainp::NORMAL, "Normal", "profile", s.profile, Profile::normal));
    p.add(radio(mainp::BEST, "Best", "profile", s.profile, Profile::best));

    // DC precision is an int field, so each radio gets a hand-made binding: id DC8 + 2 selects
    // precision 10.
    for (int dc = 8; dc <= 11; ++dc) {
        Control c = make(mainp::DC8 + dc - 8, ControlKind::radio, std::to_string(dc), "dc prec");
        c.check_binding = {[&s, dc] { return s.dc_precision == dc; },
                           [&s, dc](bool b) {
                               if (b) s.dc_precision = dc;
                           }};
        p.add(std::move(c));
    }

    const char* ratios[4] = {"1:1", "4:3", "16:9", "2.21:1"};
    // Radio i gets id AR_1_1 + i and enum value i + 1, so "16:9" at index 2 stores AspectRatio 3.
    for (int i = 0; i < 4; ++i)
        p.add(radio(mainp::AR_1_1 + i, ratios[i], "aspect ratio", s.aspect_ratio,
                    static_cast<AspectRatio>(i + 1)));

    const std::string misc = "miscellaneous";
    p.add(check(mainp::INTERLACED, "interlaced", s.interlaced, misc));
    p.add(check(mainp::PULLDOWN, "3:2 pulldown", s.pulldown, misc));
    p.add(check(mainp::SCENE_CHANGE, "scene change", s.scene_change, misc));
    p.add(check(mainp::AUTOGOP, "autogop", s.auto_gop, misc));
    p.add(check(mainp::CLOSED_GOPS, "closed gops", s.closed_gops, misc));
    p.add(check(mainp::PREVIEW, "preview", s.preview, misc));
    p.add(check(mainp::SHUTDOWN, "shutdown", s.shutdown, misc));

    p.add(button(mainp::RESET, "reset GUI to default"));
    p.add(button(mainp::MAKE_DVD, "make DVD compliant"));
    p.add(button(mainp::QVENC_INFO, "QVenc info", "info"));
    p.add(button(mainp::AVISYNTH_INFO, "Avisynth info", "info"));
    p.add(button(mainp::DGDECODE_INFO, "DGDecode info", "info"));

    const std::string movie = "movie info";
    p.add(display(mainp::MOVIE_SIZE, "width x height", movie));
    p.add(display(mainp::MOVIE_RATE, "frame rate", movie));
    // Displays of one group share it: "movie length" and "encoding length" hold three displays
    // each.
    p.add(display(mainp::MOVIE_FRAMES, "frames", "movie length"));
    p.add(display(mainp::MOVIE_SEC, "sec", "movie length"));
    p.add(display(mainp::MOVIE_HMS, "hms", "movie length"));
    p.add(display(mainp::ENCODE_FRAMES, "frames", "encoding length"));
    p.add(display(mainp::ENCODE_SEC, "sec", "encoding length"));
    p.add(display(mainp::ENCODE_HMS, "hms", "encoding length"));
}

// The Advanced page: field order, scan method, time code, VBR bias, wait, switches, GOP, CPU,
// constant quantisation and the settings preview list.
void build_advanced(PageModel& p, Settings& s) {
    p.add(radio(adv::TFF, "TFF", "field order", s.field_order, FieldOrder::top_first));
    p.add(radio(adv::BFF, "BFF", "field order", s.field_order, FieldOrder::bottom_first));
    p.add(radio(adv::ZIGZAG, "zigzag", "scan method", s.scan_method, ScanMethod::zigzag));
    p.add(radio(adv::ALTERNATE, "alternate", "scan method", s.scan_method, ScanMethod::alternate));

    const std::string tc = "time code";
    p.add(edit(adv::HOUR, "hour", s.timecode_hours, true, tc));
    // This time-code field is built with digits set to false, unlike hour, sec and frame.
    p.add(edit(adv::MIN, "min", s.timecode_minutes, false, tc));
    p.add(edit(adv::SEC, "sec", s.timecode_seconds, true, tc));
    p.add(edit(adv::FRAME, "frame", s.timecode_frames, true, tc));
    p.add(edit(adv::VBR_BIAS, "VBR bias", s.vbr_bias, true, "VBR"));
    p.add(edit(adv::WAIT, "wait (sec)", s.wait_seconds, true, "wait"));

    const std::string sw = "switches";
    p.add(check(adv::VBV_CHECK, "VBV check", s.vbv_check, sw));
    p.add(check(adv::LAST_IFRAME, "last I-frame", s.last_iframe, sw));
    p.add(check(adv::SEQ_ENDCODE, "seq endcode", s.seq_endcode, sw));

    const std::string gop = "GOP";
    add_statics(p, adv::GOP_NOTES, gop,
                {"if autogop is turned off you", "can set a fixed GOP length",
                 "and nr. of B-frames.", "max GOP length:", "PAL = 15, NTSC = 18"});
    p.add(edit(adv::GOP, "GOP length", s.gop_length, true, gop));
    // Starts at 15 within 1..36 and steps the GOP edit, whose id is given as buddy.
    p.add(spin(adv::GOP_SPIN, "GOP length spin", adv::GOP, 15, 1, 36, gop));
    p.add(edit(adv::B_FRAMES, "B frames", s.b_frames, true, gop));
    // Starts at 2 within 0..2 and steps the B-frame count.
    p.add(spin(adv::B_FRAMES_SPIN, "B frames spin", adv::B_FRAMES, 2, 0, 2, gop));

    p.add(radio(adv::CPU_AUTO, "auto", "CPU", s.cpu, Cpu::automatic));
    p.add(radio(adv::CPU_MMX, "MMX", "CPU", s.cpu, Cpu::mmx));
    p.add(radio(adv::CPU_SSE2, "SSE2", "CPU", s.cpu, Cpu::sse2));
    p.add(radio(adv::CPU_SSE3, "SSE3", "CPU", s.cpu, Cpu::sse3));

    const std::string cq = "constant Quantization";
    p.add(check(adv::CONSTANT_QUANT, "constant Quantization", s.constant_quant, cq));
    p.add(edit(adv::QUANT_VALUE, "Quant value", s.cq_value, false, cq));
    p.add(check(adv::CHECK_VBV_MAX, "check VBV/max bitrate", s.cq_max_bitrate, cq));
    // Read-only, so the factor changes only through its spin, which steps positions
    // 1..CQ_FACTOR_POSITIONS.
    Control pf = edit(adv::P_FACTOR, "P-factor for Quant", s.cq_p_factor, false, cq);
    pf.read_only = true;
    p.add(std::move(pf));
    p.add(spin(adv::P_FACTOR_SPIN, "P-factor spin", adv::P_FACTOR, CQ_FACTOR_DEFAULT_POSITION, 1,
               CQ_FACTOR_POSITIONS, cq));
    Control bf = edit(adv::B_FACTOR, "B-factor for Quant", s.cq_b_factor, false, cq);
    bf.read_only = true;
    p.add(std::move(bf));
    p.add(spin(adv::B_FACTOR_SPIN, "B-factor spin", adv::B_FACTOR, CQ_FACTOR_DEFAULT_POSITION, 1,
               CQ_FACTOR_POSITIONS, cq));
    add_statics(p, adv::NON_LINEAR_NOTE, cq, {"(non-linear)"});

    Control list =
        make(adv::QV_INI_LIST, ControlKind::list_box, "current QV.ini", "current QV.ini");
    // Fixed pitch keeps the columns of the listed settings file aligned.
    list.fixed_pitch = true;
    p.add(std::move(list));
}

// The Matrix page: mode radios, the built-in list, 128 cell edits, file buttons, the adaptive
// switch and notes.
void build_matrix(PageModel& p, Settings& s) {
    p.add(
        radio(mtx::BUILTIN, "built in matrix", "matrix mode", s.matrix_mode, MatrixMode::builtin));
    p.add(radio(mtx::CUSTOM, "custom matrix", "matrix mode", s.matrix_mode, MatrixMode::custom));
    Control combo = make(mtx::COMBO, ControlKind::combo_box, "built in matrix", "built in matrix");
    // The combo lists every name of MATRIX_LIST_NAMES and starts on entry 0, showing "MPEG".
    combo.entries.assign(std::begin(MATRIX_LIST_NAMES), std::end(MATRIX_LIST_NAMES));
    combo.text = "MPEG";
    combo.selection = 0;
    p.add(std::move(combo));
    // For each position, the intra cell is added before the non-intra cell, so the page order
    // interleaves the two grids.
    for (int i = 0; i < MATRIX_CELLS; ++i) {
        // Row and column are one-based in labels: i = 10 gives row 2, column 3.
        int row = i / 8 + 1, col = i % 8 + 1;
        for (int pass = 0; pass < 2; ++pass) {
            bool intra = pass == 0;
            // Cells have no binding; read_matrix_cells and write_matrix_cells move their values to
            // and from the settings.
            Control c = make(intra ? mtx::intra_cell(i) : mtx::non_intra_cell(i), ControlKind::edit,
                             (intra ? "intra row " : "non-intra row ") + std::to_string(row) +
                                 " column " + std::to_string(col),
                             intra ? "intra" : "non-intra");
            c.digits_only = true;
            c.centred = true;
            p.add(std::move(c));
        }
    }
    p.add(button(mtx::LOAD, "load custom matrix", "load/save"));
    p.add(button(mtx::SAVE_CQM, "save custom matrix (cqm)", "load/save"));
    p.add(button(mtx::SAVE_MTX, "save custom matrix (mtx)", "load/save"));
    p.add(check(mtx::ADAPTIVE, "adaptive matrix", s.adaptive_matrix, "adaptive matrix (advanced)"));
    // Each note block takes consecutive ids from its first id, one per line.
    add_statics(p, mtx::MODE_NOTES, "info",
                {"use one of the built in matrices", "or use your own custom matrix.",
                 "matrices shown below", "will be used for encoding."});
    add_statics(p, mtx::FILE_NOTES, "info",
                {"load/save your own matrices", "supported formats:", "- simple text file (mtx)",
                 "- binary format (cqm)"});
    add_statics(p, mtx::ADAPTIVE_NOTES, "adaptive matrix (advanced)",
                {"write your own code to adapt matrices,",
                 "see the manual for more information how", "to create the DLL."});
    add_statics(p, mtx::CURRENT_MATRIX_TITLE, "current matrix", {"current matrix"});
}

// The Preview/Chapters page: the picture box, chapter buttons, frame-range buttons, the
// current-frame edit, the chapter list, step buttons and the slider.
void build_preview(PageModel& p) {
    Control box = make(prv::PREVIEW_BOX, ControlKind::picture, "preview", "preview");
    p.add(std::move(box));
    const std::string ch = "chapters";
    p.add(button(prv::IMPORT, "import chapter list from file", ch));
    p.add(button(prv::EXPORT, "export chapter list to file", ch));
    p.add(button(prv::ADD, "add", ch));
    p.add(button(prv::REMOVE, "remove", ch));
    p.add(button(prv::CLEAR, "clear list", ch));
    p.add(button(prv::SCAN, SCAN_CAPTION, ch));
    p.add(button(prv::SET_START, "set current as start frame"));
    p.add(button(prv::SET_END, "set current as end frame"));
    Control current = make(prv::CURRENT_FRAME, ControlKind::edit, "current frame");
    current.digits_only = true;
    p.add(std::move(current));
    p.add(make(prv::CHAPTER_LIST, ControlKind::list_box, "chapter list", ch));
    p.add(button(prv::BACK_1, "<"));
    p.add(button(prv::BACK_10, "<<"));
    p.add(button(prv::BACK_100, "<<<"));
    p.add(button(prv::FWD_1, ">"));
    p.add(button(prv::FWD_10, ">>"));
    p.add(button(prv::FWD_100, ">>>"));
    // The slider spans 0..SLIDER_MAX; set_initial_state sets the same range again.
    Control slider = make(prv::SLIDER, ControlKind::slider, "frame slider");
    slider.minimum = 0;
    slider.maximum = prv::SLIDER_MAX;
    p.add(std::move(slider));
}

// One help text for one control id.
struct Description {
    int id;
    const char* text;
};

// Ids the page does not hold are skipped, so one table can name controls of several layouts.
void describe(PageModel& p, std::initializer_list<Description> table) {
    for (const Description& d : table)
        if (p.has(d.id)) p.add_description(d.id, d.text);
}

// Adds help texts to every page after all controls exist, since describe looks each id up.
void describe_all(Ui& ui) {
    describe(ui.window, {{win::MESSAGE, "What the program did last, in one line."},
                         {win::ENCODE, "Writes QV.ini and runs the encoder on the input."},
                         {win::EXIT, "Leaves the program."},
                         {win::ABOUT, "Shows the program's version."}});
    describe(ui.main,
             {{mainp::INPUT,
               "Chooses the video to encode: a script (.avs), a project (.d2v) or any video."},
              {mainp::OUTPUT, "Chooses the MPEG-2 file the encoder writes."},
              {mainp::LOG, "Chooses the file the encoder writes its log to."},
              {mainp::LOAD_INI, "Loads all settings from a settings file of your choice."},
              {mainp::SAVE_INI, "Saves all settings to a settings file of your choice."},
              {mainp::LOAD_QV_INI, "Loads the settings from QV.ini in the program folder."},
              {mainp::SAVE_QV_INI, "Saves the settings to QV.ini in the program folder."},
              {mainp::AVERAGE_BITRATE, "Encodes at the average bitrate typed below."},
              {mainp::FILE_LENGTH, "Computes the average bitrate from the wanted file length."},
              {mainp::FILE_LENGTH_KB, "The wanted size of the output file in kilobytes."},
              {mainp::AVG_KBPS, "The average video bitrate in kilobits per second."},
              {mainp::MAX_KBPS, "The highest video bitrate in kilobits per second."},
              {mainp::START_FRAME, "The first frame to encode."},
              {mainp::END_FRAME, "The last frame to encode."},
              {mainp::ALL_FRAMES, "Encodes the whole source, from its first frame to its last."},
              {mainp::FAST, "Fastest encoding, lower quality."},
              {mainp::NORMAL, "Balanced speed and quality."},
              {mainp::BEST, "Slowest encoding, best quality."},
              {mainp::DC8, "DC precision of 8 bits."},
              {mainp::DC9, "DC precision of 9 bits."},
              {mainp::DC10, "DC precision of 10 bits."},
              {mainp::DC11, "DC precision of 11 bits."},
              {mainp::AR_1_1, "Marks the picture as square pixels (1:1)."},
              {mainp::AR_4_3, "Marks the picture as 4:3."},
              {mainp::AR_16_9, "Marks the picture as 16:9 widescreen."},
              {mainp::AR_2_21, "Marks the picture as 2.21:1."},
              {mainp::INTERLACED, "Encodes the source as interlaced video."},
              {mainp::PULLDOWN, "Adds 3:2 pulldown flags for film played at NTSC rate."},
              {mainp::SCENE_CHANGE, "Starts a new GOP at a scene change."},
              {mainp::AUTOGOP, "Lets the encoder choose the GOP structure."},
              {mainp::CLOSED_GOPS, "Makes every GOP closed, so it decodes on its own."},
              {mainp::PREVIEW, "Shows the frames while they are encoded."},
              {mainp::SHUTDOWN, "Shuts the computer down when the encode ends."},
              {mainp::RESET, "Sets every option back to its default."},
              {mainp::MAKE_DVD, "Corrects the settings and checks the source for DVD rules."},
              {mainp::QVENC_INFO, "Tells which encoder program is installed."},
              {mainp::AVISYNTH_INFO, "Tells which frame server is installed."},
              {mainp::DGDECODE_INFO, "Tells which decoder libraries are installed."},
              {mainp::MOVIE_SIZE, "Width and height of the source."},
              {mainp::MOVIE_RATE, "Frame rate of the source."},
              {mainp::MOVIE_FRAMES, "Number of frames in the source."},
              {mainp::MOVIE_SEC, "Length of the source in seconds."},
              {mainp::MOVIE_HMS, "Length of the source in hours, minutes and seconds."},
              {mainp::ENCODE_FRAMES, "Number of frames to encode."},
              {mainp::ENCODE_SEC, "Length of the encode in seconds."},
              {mainp::ENCODE_HMS, "Length of the encode in hours, minutes and seconds."}});
    describe(ui.advanced,
             {{adv::TFF, "The top field comes first."},
              {adv::BFF, "The bottom field comes first."},
              {adv::ZIGZAG, "Zigzag scan of coefficients, for progressive video."},
              {adv::ALTERNATE, "Alternate scan of coefficients, for interlaced video."},
              {adv::HOUR, "Hours of the start time code."},
              {adv::MIN, "Minutes of the start time code."},
              {adv::SEC, "Seconds of the start time code."},
              {adv::FRAME, "Frames of the start time code."},
              {adv::VBR_BIAS, "How strongly the bitrate follows the picture's difficulty."},
              {adv::WAIT, "Seconds the encoder's finished summary stays on screen."},
              {adv::VBV_CHECK, "Checks the video buffer so players never run dry."},
              {adv::LAST_IFRAME, "Makes the last frame an I-frame."},
              {adv::SEQ_ENDCODE, "Writes a sequence end code at the end of the stream."},
              {adv::GOP, "Frames in one GOP when autogop is off."},
              {adv::GOP_SPIN, "Changes the GOP length by one."},
              {adv::B_FRAMES, "B-frames between reference frames when autogop is off."},
              {adv::B_FRAMES_SPIN, "Changes the number of B-frames by one."},
              {adv::CPU_AUTO, "Uses the best vector extension the processor has."},
              {adv::CPU_MMX, "Uses MMX only."},
              {adv::CPU_SSE2, "Uses SSE2."},
              {adv::CPU_SSE3, "Uses SSE3."},
              {adv::CONSTANT_QUANT, "Encodes with a constant quantizer instead of a bitrate."},
              {adv::QUANT_VALUE, "The quantizer for I-frames."},
              {adv::CHECK_VBV_MAX,
               "Keeps the constant quantizer within the buffer and the highest bitrate."},
              {adv::P_FACTOR, "Quantizer factor for P-frames."},
              {adv::P_FACTOR_SPIN, "Steps the P-frame factor through its table."},
              {adv::B_FACTOR, "Quantizer factor for B-frames."},
              {adv::B_FACTOR_SPIN, "Steps the B-frame factor through its table."},
              {adv::QV_INI_LIST, "The settings file exactly as it would be written now."}});
    describe(ui.matrix,
             {{mtx::BUILTIN, "Encodes with the built-in matrix chosen in the list."},
              {mtx::CUSTOM, "Encodes with the matrix typed into the grid."},
              {mtx::COMBO, "Chooses one of the built-in matrices."},
              {mtx::LOAD, "Loads a custom matrix from a .mtx or .cqm file."},
              {mtx::SAVE_CQM, "Saves the custom matrix as a binary .cqm file."},
              {mtx::SAVE_MTX, "Saves the custom matrix as a .mtx text file."},
              {mtx::ADAPTIVE, "Lets a matrix library adapt the matrices while encoding."}});
    // The 128 cells are described in a loop rather than through the table; they share two texts.
    for (int i = 0; i < MATRIX_CELLS; ++i) {
        ui.matrix.add_description(mtx::intra_cell(i), "One value of the intra matrix, 1 to 255.");
        ui.matrix.add_description(mtx::non_intra_cell(i),
                                  "One value of the non-intra matrix, 1 to 255.");
    }
    describe(ui.preview,
             {{prv::IMPORT, "Reads a chapter list from a text file."},
              {prv::EXPORT, "Writes the chapter list to a text file."},
              {prv::ADD, "Adds the current frame to the chapter list."},
              {prv::REMOVE, "Removes the selected chapter."},
              {prv::CLEAR, "Empties the chapter list."},
              {prv::SCAN, "Finds the scene changes and makes them chapters; press again to stop."},
              {prv::SET_START, "Makes the current frame the first frame to encode."},
              {prv::SET_END, "Makes the current frame the last frame to encode."},
              {prv::CURRENT_FRAME, "The frame on view; type a number to go there."},
              {prv::CHAPTER_LIST, "The chapters; choose one to show its frame."},
              {prv::BACK_1, "One frame back (Left)."},
              {prv::BACK_10, "Ten frames back."},
              {prv::BACK_100, "A hundred frames back."},
              {prv::FWD_1, "One frame forward (Right)."},
              {prv::FWD_10, "Ten frames forward."},
              {prv::FWD_100, "A hundred frames forward."},
              {prv::SLIDER, "Position in the source; move it to show another frame."}});
}

}  // namespace

// Pages are built first and described last, because describe only attaches text to controls that
// already exist.
Ui::Ui(Settings& settings) {
    build_window(window);
    build_main(main, settings);
    build_advanced(advanced, settings);
    build_matrix(matrix, settings);
    build_preview(preview);
    describe_all(*this);
}

// Maps a page id to its model. Out-of-range values fall back to the window page.
PageModel& Ui::page(PageId id) {
    switch (id) {
        case PageId::window: return window;
        case PageId::main: return main;
        case PageId::advanced: return advanced;
        case PageId::matrix: return matrix;
        case PageId::preview: return preview;
    }
    return window;
}

// Tells the observers of every page, in the same order the pages are built.
void Ui::notify_all() {
    window.notify_all();
    main.notify_all();
    advanced.notify_all();
    matrix.notify_all();
    preview.notify_all();
}

}  // namespace qv
