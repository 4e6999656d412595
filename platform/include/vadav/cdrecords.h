/* Rich-text (CD) records: header forms, signatures, the record structures in
 * host form (the in-memory layout, multi-byte fields naturally aligned), the
 * ODS type numbers of their canonical (packed, little-endian) form, and the
 * platform's record calls ODSLength/ODSReadMemory/ODSWriteMemory and
 * EnumCompositeBuffer/EnumCompositeFile. */
#ifndef VADAV_CDRECORDS_H
#define VADAV_CDRECORDS_H

#include <vadav/types.h>

VADAV_BEGIN

/* ---- Header forms -------------------------------------------------------
 * The first word of a stored record selects its header form by its high byte:
 * 0x00 long (LSIG, 32-bit length after the word), 0xFF word (WSIG, 16-bit
 * length after the word), anything else byte (BSIG: the high byte is the
 * length, the low byte the signature). Lengths include the header; a record
 * of odd length is followed by one pad byte in an item value. */
#define LONGRECORDLENGTH 0x0000
#define WORDRECORDLENGTH 0xFF00
#define BYTERECORDLENGTH 0x0000

typedef struct {
    BYTE Signature;
    BYTE Length;
} BSIG; /* 2 bytes */

typedef struct {
    WORD Signature;
    WORD Length;
} WSIG; /* 4 bytes */

typedef struct {
    WORD Signature;
    DWORD Length; /* at offset 2 in canonical form, 4 in host form */
} LSIG;           /* host 8, canonical 6 */

/* Canonical header sizes. */
#define ODS_BSIG_SIZE 2
#define ODS_WSIG_SIZE 4
#define ODS_LSIG_SIZE 6

/* ---- Small value structures ---------------------------------------------- */

/* Font of a text run: face id, attribute bits, palette colour, point size. */
typedef DWORD FONTID;
typedef struct {
    BYTE Face;
    BYTE Attrib;
    BYTE Color;
    BYTE PointSize;
} FONTIDFIELDS;
#define FONTID_MAKE(face, attrib, color, size)                                                      \
    ((FONTID)(((DWORD)(BYTE)(face)) | ((DWORD)(BYTE)(attrib) << 8) | ((DWORD)(BYTE)(color) << 16) | \
              ((DWORD)(BYTE)(size) << 24)))
#define FONTID_FACE(f) ((BYTE)((f)&0xFF))
#define FONTID_ATTRIB(f) ((BYTE)(((f) >> 8) & 0xFF))
#define FONTID_COLOR(f) ((BYTE)(((f) >> 16) & 0xFF))
#define FONTID_SIZE(f) ((BYTE)(((f) >> 24) & 0xFF))

/* Standard face ids (0-4); other ids come from the note's "$Fonts" item. */
#define FONT_FACE_ROMAN 0
#define FONT_FACE_SWISS 1
#define FONT_FACE_UNICODE 2
#define FONT_FACE_USERINTERFACE 3
#define FONT_FACE_TYPEWRITER 4
#define STATIC_FONT_FACES 5

/* FONTID attribute bits. */
#define ISBOLD 0x01
#define ISITALIC 0x02
#define ISUNDERLINE 0x04
#define ISSTRIKEOUT 0x08
#define ISSUPER 0x10
#define ISSUB 0x20
#define ISEFFECT 0x80
#define ISSHADOW 0x80
#define ISEMBOSS 0x90
#define ISEXTRUDE 0xA0

typedef struct {
    WORD Flags;
    BYTE Component1; /* red */
    BYTE Component2; /* green */
    BYTE Component3; /* blue */
    BYTE Component4;
} COLOR_VALUE; /* 6 bytes */
#define COLOR_VALUE_FLAGS_ISRGB 0x0001
#define COLOR_VALUE_FLAGS_NOCOLOR 0x0004
#define COLOR_VALUE_FLAGS_SYSTEMCOLOR 0x0008
#define COLOR_VALUE_FLAGS_HASGRADIENT 0x0010
#define COLOR_VALUE_FLAGS_APPLICATION_MASK 0xF000

typedef struct {
    WORD width;
    WORD height;
} RECTSIZE;

/* A length with its unit (positioning and box sizes). */
typedef struct {
    WORD Flags;
    double Length;
    BYTE Units;
    BYTE Reserved;
} LENGTH_VALUE; /* host 24, canonical 12 */

typedef struct {
    BYTE Digits;
    BYTE Format;
    BYTE Attributes;
    BYTE Unused;
} NFMT;

typedef struct {
    BYTE Date;
    BYTE Time;
    BYTE Zone;
    BYTE Structure;
} TFMT;

/* ---- Record signatures ----------------------------------------------------
 * As passed to walkers and conversions: word-form records 0xFFnn; byte- and
 * long-form records 0x00nn (the length byte of a BSIG header is not part of
 * it). The second byte of a 0x00nn record tells them apart: non-zero for
 * BSIG (its length), zero for LSIG. */
#define SIG_CD_LAYER_BACKGROUND_COLOR 0x0072
#define SIG_CD_FILESEGMENT 0x0060
/* The PNG header record beside a PNG image header: 20 bytes, the image type
 * (4) at 2, the data size at 4 and the segment count at 8. */
#define SIG_CD_PNGHEADER 0x0052
#define SIG_CD_FILEHEADER 0x0061
#define SIG_CD_BACKGROUNDPROPERTIES 0x0063
#define SIG_CD_BOXSIZE 0x006A
#define SIG_CD_POSITIONING 0x006B
#define SIG_CD_LAYER 0x006C
#define SIG_CD_IMAGESEGMENT 0x007C
#define SIG_CD_IMAGEHEADER 0x007D
#define SIG_CD_V5HOTSPOTEND 0x007F
#define SIG_CD_DOCUMENT_PRE_26 0x0080
#define SIG_CD_PARAGRAPH 0x0081
#define SIG_CD_PABREFERENCE 0x0083
#define SIG_CD_DOCUMENT 0x0086
#define SIG_CD_LINK 0x008C
#define SIG_CD_LINKEXPORT 0x008D
#define SIG_CD_BITMAPHEADER 0x0095
#define SIG_CD_BITMAPSEGMENT 0x0096
#define SIG_CD_COLORTABLE 0x0097
#define SIG_CD_PATTERNTABLE 0x0098
#define SIG_CD_GRAPHIC 0x0099
#define SIG_CD_PMMETASEG 0x009A
#define SIG_CD_WINMETASEG 0x009B
#define SIG_CD_MACMETASEG 0x009C
#define SIG_CD_CGMMETA 0x009D
#define SIG_CD_PMMETAHEADER 0x009E
#define SIG_CD_WINMETAHEADER 0x009F
#define SIG_CD_MACMETAHEADER 0x00A0
#define SIG_CD_TABLEBEGIN 0x00A3
#define SIG_CD_TABLECELL 0x00A4
#define SIG_CD_TABLEEND 0x00A5
#define SIG_CD_STYLENAME 0x00A6
#define SIG_CD_HOTSPOTEND 0x00AA
#define SIG_CD_V4HOTSPOTEND 0x00AE
#define SIG_CD_LAYOUT 0x00B7
#define SIG_CD_LAYOUTTEXT 0x00B8
#define SIG_CD_LAYOUTEND 0x00B9
#define SIG_CD_LAYOUTFIELD 0x00BA
#define SIG_CD_PABFORMREF 0x00BC
#define SIG_CD_ACTIONBAR 0x00BD
#define SIG_CD_LAYOUTGRAPHIC 0x00C0
#define SIG_CD_LAYOUTBUTTON 0x00C2
#define SIG_CD_TRANSPARENTTABLE 0x00C5
#define SIG_CD_NESTEDTABLEBEGIN 0x00CF
#define SIG_CD_NESTEDTABLECELL 0x00D0
#define SIG_CD_NESTEDTABLEEND 0x00D1
#define SIG_CD_COLOR 0x00D2
#define SIG_CD_TABLECELL_COLOR 0x00D3
#define SIG_CD_BEGIN 0x00DD
#define SIG_CD_END 0x00DE
#define SIG_CD_VERTICALALIGN 0x00DF
#define SIG_CD_FLOAT 0x00E0
#define SIG_CD_TIMERINFO 0x00E1
#define SIG_CD_TABLEROWHEIGHT 0x00E2
#define SIG_CD_TABLEDATAEXTENSION 0xFF5C
#define SIG_CD_BLOBPART_ALT 0xFF65
#define SIG_CD_EVENT_ALT 0xFF66
#define SIG_CD_LARGE_PARAGRAPH 0xFF68
#define SIG_CD_HOTSPOTBEGIN_ALT 0xFF74
#define SIG_CD_CAPTION 0xFF76
#define SIG_CD_IDNAME 0xFF7A
#define SIG_CD_CELL_IDNAME 0xFF7B
#define SIG_CD_V5HOTSPOTBEGIN 0xFF7E
#define SIG_CD_PABDEFINITION 0xFF82
#define SIG_CD_FIELD_PRE_36 0xFF84
#define SIG_CD_TEXT 0xFF85
#define SIG_CD_METAFILE 0xFF87
#define SIG_CD_BITMAP 0xFF88
#define SIG_CD_FIELD 0xFF8A
#define SIG_CD_FONTTABLE 0xFF8B
#define SIG_CD_HEADER 0xFF8E
#define SIG_CD_KEYWORD 0xFF8F
#define SIG_CD_LINK2 0xFF91
#define SIG_CD_LINKEXPORT2 0xFF92
#define SIG_CD_DDEBEGIN 0xFFA1
#define SIG_CD_DDEEND 0xFFA2
#define SIG_CD_OLEBEGIN 0xFFA7
#define SIG_CD_OLEEND 0xFFA8
#define SIG_CD_HOTSPOTBEGIN 0xFFA9
#define SIG_CD_BUTTON 0xFFAB
#define SIG_CD_BAR 0xFFAC
#define SIG_CD_V4HOTSPOTBEGIN 0xFFAD
#define SIG_CD_EXT_FIELD 0xFFB0
#define SIG_CD_LSOBJECT 0xFFB1
#define SIG_CD_HTMLHEADER 0xFFB2
#define SIG_CD_HTMLSEGMENT 0xFFB3
#define SIG_CD_PABHIDE 0xFFBB
#define SIG_CD_ACTION 0xFFBE
#define SIG_CD_DOCAUTOLAUNCH 0xFFBF
#define SIG_CD_OLEOBJINFO 0xFFC1
#define SIG_CD_TEXTEFFECT 0xFFC3
#define SIG_CD_STORAGELINK 0xFFC4
#define SIG_CD_HORIZONTALRULE 0xFFC9
#define SIG_CD_ALTTEXT 0xFFCA
#define SIG_CD_ANCHOR 0xFFCB
#define SIG_CD_HTMLBEGIN 0xFFCC
#define SIG_CD_HTMLEND 0xFFCD
#define SIG_CD_HTMLFORMULA 0xFFCE
#define SIG_CD_BLOBPART 0xFFDC
#define SIG_CD_TABLELABEL 0xFFE3
#define SIG_CD_BIDI_TEXT 0xFFE4
#define SIG_CD_BIDI_TEXTEFFECT 0xFFE5
#define SIG_CD_REGIONBEGIN 0xFFE6
#define SIG_CD_REGIONEND 0xFFE7
#define SIG_CD_TRANSITION 0xFFE8
#define SIG_CD_FIELDHINT 0xFFE9
#define SIG_CD_PLACEHOLDER 0xFFEA
#define SIG_CD_EMBEDDEDOUTLINE 0xFFEC
#define SIG_CD_EMBEDDEDVIEW 0xFFED
#define SIG_CD_CELLBACKGROUNDDATA 0xFFEE
#define SIG_CD_FRAMESETHEADER 0xFFEF
#define SIG_CD_FRAMESET 0xFFF0
#define SIG_CD_FRAME 0xFFF1
#define SIG_CD_TARGET 0xFFF2
#define SIG_CD_MAPELEMENT 0xFFF4
#define SIG_CD_AREAELEMENT 0xFFF5
#define SIG_CD_HREF 0xFFF6
#define SIG_CD_EMBEDDEDCTL 0xFFF7
#define SIG_CD_HTML_ALTTEXT 0xFFF8
#define SIG_CD_EVENT 0xFFF9
#define SIG_CD_PRETABLEBEGIN 0xFFFB
#define SIG_CD_BORDERINFO 0xFFFC
#define SIG_CD_EMBEDDEDSCHEDCTL 0xFFFD
#define SIG_CD_EXT2_FIELD 0xFFFE
#define SIG_CD_EMBEDDEDEDITCTL 0xFFFF

/* ---- ODS type numbers (canonical structure ids) ---------------------------
 * The id passed to ODSLength/ODSReadMemory/ODSWriteMemory. */
#define _WORD 0
#define _DWORD 1
#define _TIMEDATE 15
#define _NOTELINK 33
#define _FILEOBJECT 58
#define _COLLATION 59
#define _COLLATE_DESCRIPTOR 60
#define _CDKEYWORD 68
#define _CDLINK2 72
#define _CDLINKEXPORT2 97
#define _CDPARAGRAPH 109
#define _CDPABDEFINITION 110
#define _CDPABREFERENCE 111
#define _CDFIELD_PRE_36 112
#define _CDTEXT 113
#define _CDDOCUMENT 114
#define _CDMETAFILE 115
#define _CDBITMAP 116
#define _CDHEADER 117
#define _CDFIELD 118
#define _CDFONTTABLE 119
#define _CDFACE 120
#define _CDBITMAPHEADER 162
#define _CDBITMAPSEGMENT 163
#define _CDCOLORTABLE 164
#define _CDPATTERNTABLE 165
#define _CDGRAPHIC 166
#define _CDPMMETAHEADER 167
#define _CDWINMETAHEADER 168
#define _CDMACMETAHEADER 169
#define _CDCGMMETA 170
#define _CDPMMETASEG 171
#define _CDWINMETASEG 172
#define _CDMACMETASEG 173
#define _CDDDEBEGIN 174
#define _CDDDEEND 175
#define _CDTABLEBEGIN 176
#define _CDTABLECELL 177
#define _CDTABLEEND 178
#define _CDSTYLENAME 188
#define _CDOLEBEGIN 218
#define _CDOLEEND 219
#define _CDHOTSPOTBEGIN 230
#define _CDHOTSPOTEND 231
#define _CDBUTTON 237
#define _CDBAR 308
#define _CDACTION 340
#define _CDEXTFIELD 342
#define _CDLAYOUT 343
#define _CDLAYOUTTEXT 344
#define _CDLAYOUTEND 345
#define _CDLAYOUTFIELD 346
#define _CDDOCAUTOLAUNCH 350
#define _CDPABHIDE 358
#define _CDPABFORMREF 359
#define _CDACTIONBAR 360
#define _CDOLEOBJ_INFO 379
#define _CDLAYOUTGRAPHIC 407
#define _CDLAYOUTBUTTON 466
#define _CDLSOBJECT 482
#define _CDHTMLHEADER 492
#define _CDHTMLSEGMENT 493
#define _CDTEXTEFFECT 508
#define _CDSTORAGELINK 515
#define _CDTRANSPARENTTABLE 541
#define _CDHORIZONTALRULE 560
#define _CDALTTEXT 561
#define _CDANCHOR 559
#define _CDHTMLBEGIN 564
#define _CDHTMLEND 565
#define _CDHTMLFORMULA 566
#define _CDBEGINRECORD 577
#define _CDENDRECORD 578
#define _CDVERTICALALIGN 579
#define _CDFLOAT 580
#define _CDTIMERINFO 581
#define _CDTABLEROWHEIGHT 582
#define _CDTABLELABEL 583
#define _CDTRANSITION 610
#define _CDPLACEHOLDER 611
#define _CDEMBEDDEDVIEW 615
#define _CDEMBEDDEDOUTLINE 620
#define _CDREGIONBEGIN 621
#define _CDREGIONEND 622
#define _CDCELLBACKGROUNDDATA 623
#define _CDFRAMESETHEADER 626
#define _CDFRAMESET 627
#define _CDFRAME 628
#define _CDTARGET 629
#define _CDRESOURCE 631
#define _CDMAPELEMENT 632
#define _CDAREAELEMENT 633
#define _CDEMBEDDEDCTL 636
#define _CDEVENT 637
#define _MIME_PART 639
#define _CDPRETABLEBEGIN 640
#define _CDCOLOR 645
#define _CDBORDERINFO 646
#define _CDEXT2FIELD 672
#define _CDEMBEDDEDSCHEDCTL 674
#define _CDBLOBPART 695
#define _CDIMAGEHEADER 705
#define _CDIMAGESEGMENT 706
#define _CDIDNAME 708
#define _CDCAPTION 728
#define _CDFIELDHINT 742
#define _CDLAYER 808
#define _CDPOSITIONING 809
#define _CDBOXSIZE 810
#define _CDEMBEDDEDEDITCTL 816
#define _CDBACKGROUNDPROPERTIES 822
#define _CDFILEHEADER 835
#define _CDFILESEGMENT 836
#define _CDTABLEDATAEXTENSION 857
#define _CDLARGEPARAGRAPH 909

/* ---- Record structures (host form) ------------------------------------- */

typedef struct {
    BSIG Header;
} CDPARAGRAPH; /* 2 */

typedef struct {
    BSIG Header;
    WORD PABID;
} CDPABREFERENCE; /* 4 */

#define MAXTABS 20
typedef struct {
    WSIG Header;
    WORD PABID;
    WORD JustifyMode;
    WORD LineSpacing;
    WORD ParagraphSpacingBefore;
    WORD ParagraphSpacingAfter;
    WORD LeftMargin;          /* twips */
    WORD RightMargin;         /* twips */
    WORD FirstLineLeftMargin; /* twips */
    WORD Tabs;
    SWORD Tab[MAXTABS];
    WORD Flags;
    DWORD TabTypes;
    WORD Flags2;
} CDPABDEFINITION; /* host 72, canonical 70 */

/* Optional extension that follows a CDPABDEFINITION inside its length:
 * 12 bytes (the margin words), 16 or 20 bytes. */
typedef struct {
    WORD LeftMarginOffset;
    WORD LeftMarginPercent;
    WORD FirstLineLeftMarginOffset;
    WORD FirstLineLeftMarginPercent;
    WORD RightMarginOffset;
    WORD RightMarginPercent;
    DWORD Extension1;
    DWORD Flags3;
} CDPABDEFINITION_EXT;               /* 20 */
#define CDPABDEFINITION_FULL_HOST 92 /* fixed part + full extension */

/* CDPABDEFINITION.Flags */
#define PABFLAG_PAGINATE_BEFORE 0x0001
#define PABFLAG_KEEP_WITH_NEXT 0x0002
#define PABFLAG_KEEP_TOGETHER 0x0004
#define PABFLAG_PROPAGATE 0x0008
#define PABFLAG_HIDE_RO 0x0010
#define PABFLAG_HIDE_RW 0x0020
#define PABFLAG_HIDE_PR 0x0040
#define PABFLAG_DISPLAY_RM 0x0080
#define PABFLAG_HIDE_CO 0x0200
#define PABFLAG_BULLET 0x0400
#define PABFLAG_HIDE_IF 0x0800
#define PABFLAG_NUMBEREDLIST 0x1000
#define PABFLAG_HIDE_PV 0x2000
#define PABFLAG_HIDE_PVE 0x4000
#define PABFLAG_HIDE_NOTES 0x8000

typedef struct {
    WSIG Header;
    FONTID FontID;
    /* text follows, not terminated */
} CDTEXT; /* 8 */

typedef struct {
    WSIG Header;
    FONTID FontID;
} CDTEXTEFFECT; /* 8 */

#define MAXFACESIZE 32
typedef struct {
    WSIG Header;
    BYTE FontPitchAndFamily;
    char FontName[MAXFACESIZE];
    FONTID Font;
    WORD HeadLength;
    /* header or footer text follows */
} CDHEADER; /* host 48, canonical 43 */

typedef struct {
    WSIG Header;
    WORD Fonts;
    /* Fonts CDFACE entries follow */
} CDFONTTABLE; /* 6 */

typedef struct {
    BYTE Face;
    BYTE Family;
    char Name[MAXFACESIZE];
} CDFACE; /* 34 */

/* BEGIN/END brackets around a group of records. */
typedef struct {
    BSIG Header;
    WORD Version;
    WORD Signature; /* signature of the element begun */
} CDBEGINRECORD;    /* 6 */

typedef struct {
    BSIG Header;
    WORD Version;
    WORD Signature; /* signature of the element ended */
} CDENDRECORD;      /* 6 */

/* Tables. */
typedef struct {
    BSIG Header;
    WORD LeftMargin;
    WORD HorizInterCellSpace;
    WORD VertInterCellSpace;
    WORD V4HorizInterCellSpace;
    WORD V4VertInterCellSpace;
    BYTE Flags;
    BYTE Flags2;
} CDTABLEBEGIN; /* 14 */
#define CDTABLE_AUTO_CELL_WIDTH 0x01
#define CDTABLE_V4_BORDERS 0x02

typedef struct {
    BSIG Header;
    BYTE Row;
    BYTE Column;
    WORD LeftMargin;
    WORD RightMargin;
    WORD FractionalWidth;
    BYTE Border;
    BYTE Flags;
    WORD v42Border;
    BYTE RowSpan;
    BYTE ColumnSpan;
    WORD BackgroundColor;
} CDTABLECELL; /* 18 */
#define CDTABLECELL_USE_BKGCOLOR 0x01
#define CDTABLECELL_USE_V42BORDERS 0x02
#define CDTABLECELL_INVISIBLEH 0x04
#define CDTABLECELL_INVISIBLEV 0x08

typedef struct {
    BSIG Header;
    WORD Spare;
    DWORD Reserved;
} CDTABLEEND; /* 8 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    BYTE Rows;
    BYTE Columns;
    DWORD ColumnSizingBits1;
    DWORD ColumnSizingBits2;
    BYTE ViewerType;
    BYTE Spare;
    WORD MinRowHeight;
    WORD Spares[1];
    DWORD StyleColor1;
    DWORD StyleColor2;
    COLOR_VALUE InnerBorderColor;
    WORD NameLength;
    WORD ImagePacketLength;
    WORD RowLabelDataLength;
    /* table name follows */
} CDPRETABLEBEGIN; /* host 48, canonical 44 */

typedef struct {
    BSIG Header;
    WORD Height;
} CDTABLEROWHEIGHT; /* 4 */

typedef struct {
    WSIG Header;
    char Label[128];
    WORD Reserved[3];
    WORD Flags;
} CDTABLELABEL; /* 140 */

typedef struct {
    WSIG Header;
    DWORD ColumnSizeToFitBits1;
    DWORD ColumnSizeToFitBits2;
    WORD EqualSizeTabsWidth;
    WORD TabsIndentWidth;
    WORD Available[12];
    WORD TabFontDataLength;
    WORD Spare;
    DWORD Reserved;
    /* tab font data (FONTID, COLOR_VALUE...) follows */
} CDTABLEDATAEXTENSION; /* 48 */

typedef struct {
    WSIG Header;
    BYTE Repeat;
    BYTE Spare;
    WORD SpareWord;
    DWORD Reserved;
} CDCELLBACKGROUNDDATA; /* 12 */

typedef struct {
    BSIG Header;
    DWORD Flags;
    WORD PABID;
    char StyleName[36];
    /* with a permanent style: WORD user-name length and the name */
} CDSTYLENAME; /* host 48, canonical 44 */

typedef struct {
    WSIG Header;
    WORD Version;
    WORD Flags; /* 1 begins a large paragraph, 2 ends it */
    DWORD Spare[2];
} CDLARGEPARAGRAPH; /* 16 */

typedef struct {
    WSIG Header;
    WORD PABID;
    BYTE Reserved[8];
    /* compiled hide formula follows */
} CDPABHIDE; /* 14 */

typedef struct {
    BSIG Header;
    WORD SourcePABID;
    WORD DestPABID;
} CDPABFORMREF; /* 6 */

/* Colour records (SIG_CD_COLOR, SIG_CD_TABLECELL_COLOR, layer colour). */
typedef struct {
    BSIG Header;
    COLOR_VALUE Color;
} CDCOLOR; /* 8 */

/* Links and hotspots. */
typedef struct {
    WSIG Header;
    WORD LinkID; /* index into the note's "$Links" */
    /* display comment, server hint, anchor text, each NUL-ended */
} CDLINK2; /* 6 */

typedef struct {
    WSIG Header;
    NOTELINK NoteLink;
    /* display comment, server hint, anchor text, each NUL-ended */
} CDLINKEXPORT2; /* 44 */

typedef struct {
    WSIG Header;
    WORD Type;
    DWORD Flags;
    WORD DataLength;
    /* data (and an optional signature) follows */
} CDHOTSPOTBEGIN; /* host 16, canonical 12 */

typedef struct {
    BSIG Header;
} CDHOTSPOTEND; /* 2 */

#define HOTSPOTREC_TYPE_POPUP 1
#define HOTSPOTREC_TYPE_HOTREGION 2
#define HOTSPOTREC_TYPE_BUTTON 3
#define HOTSPOTREC_TYPE_FILE 4
#define HOTSPOTREC_TYPE_SECTION 7
#define HOTSPOTREC_TYPE_ANY 8
#define HOTSPOTREC_TYPE_HOTLINK 11
#define HOTSPOTREC_TYPE_BUNDLE 12
#define HOTSPOTREC_TYPE_V4_SECTION 13
#define HOTSPOTREC_TYPE_SUBFORM 14
#define HOTSPOTREC_TYPE_ACTIVEOBJECT 15
#define HOTSPOTREC_TYPE_OLERICHTEXT 18
#define HOTSPOTREC_TYPE_EMBEDDEDVIEW 19
#define HOTSPOTREC_TYPE_EMBEDDEDFPANE 20
#define HOTSPOTREC_TYPE_EMBEDDEDNAV 21
#define HOTSPOTREC_TYPE_MOUSEOVER 22
#define HOTSPOTREC_TYPE_FILEUPLOAD 24
#define HOTSPOTREC_TYPE_EMBEDDEDOUTLINE 27
#define HOTSPOTREC_TYPE_EMBEDDEDCTL 28
#define HOTSPOTREC_TYPE_EMBEDDEDCALENDARCTL 30
#define HOTSPOTREC_TYPE_EMBEDDEDSCHEDCTL 31
#define HOTSPOTREC_TYPE_RCLINK 32
#define HOTSPOTREC_TYPE_EMBEDDEDEDITCTL 34
#define HOTSPOTREC_TYPE_CONTACTLISTCTL 36

typedef struct {
    WSIG Header;
    WORD Flags;
    WORD Width;
    WORD Height;
    WORD Lines;
    FONTID FontID;
    /* label follows */
} CDBUTTON; /* 16 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    FONTID FontID;
    /* optional colour and caption follow */
} CDBAR; /* 12 */

/* Resource reference (SIG_CD_HREF and the records of the same layout). */
typedef struct {
    WSIG Header;
    DWORD Flags;
    WORD Type;          /* CDRESOURCE_TYPE_* */
    WORD ResourceClass; /* CDRESOURCE_CLASS_* */
    WORD Length1;       /* main data: URL, anchor or name */
    WORD ServerHintLength;
    WORD FileHintLength;
    BYTE Reserved[10];
    /* server hint, file hint, then the data of the type */
} CDRESOURCE; /* 28 */
#define CDRESOURCE_FLAGS_FORMULA 0x00000001
#define CDRESOURCE_FLAGS_NOTELINKINLINE 0x00000002
#define CDRESOURCE_FLAGS_REFERENCE 0x00000004
#define CDRESOURCE_TYPE_EMPTY 0
#define CDRESOURCE_TYPE_URL 1
#define CDRESOURCE_TYPE_NOTELINK 2
#define CDRESOURCE_TYPE_NAMEDELEMENT 3
#define CDRESOURCE_TYPE_NOTEIDLINK 4
#define CDRESOURCE_TYPE_ACTION 5
#define CDRESOURCE_TYPE_NAMEDITEMELEMENT 6
#define CDRESOURCE_CLASS_UNKNOWN 0
#define CDRESOURCE_CLASS_DOCUMENT 1
#define CDRESOURCE_CLASS_VIEW 2
#define CDRESOURCE_CLASS_FORM 3
#define CDRESOURCE_CLASS_NAVIGATOR 4
#define CDRESOURCE_CLASS_DATABASE 5
#define CDRESOURCE_CLASS_FRAMESET 6
#define CDRESOURCE_CLASS_PAGE 7
#define CDRESOURCE_CLASS_IMAGEFILE 8 /* an image named by a file path or held in a storage */
#define CDRESOURCE_CLASS_ICON 9
#define CDRESOURCE_CLASS_HELPABOUT 10
#define CDRESOURCE_CLASS_HELPUSING 11
#define CDRESOURCE_CLASS_SERVER 12
#define CDRESOURCE_CLASS_APPLET 13
#define CDRESOURCE_CLASS_FORMULA 14
#define CDRESOURCE_CLASS_AGENT 15
#define CDRESOURCE_CLASS_FILE 16
#define CDRESOURCE_CLASS_FILEATTACHMENT 17
#define CDRESOURCE_CLASS_OLEEMBEDDING 18
#define CDRESOURCE_CLASS_IMAGE 19 /* an image resource: a shared image design element */
typedef CDRESOURCE CDHREF;

typedef struct {
    WSIG Header;
    WORD TargetLength;
    WORD Flags;
    DWORD Reserved;
    /* target text follows */
} CDTARGET; /* 12 */

typedef struct {
    WSIG Header;
    WORD wIdLength;
    WORD wClassLen;
    WORD wStyleLen;
    WORD wTitleLen;
    WORD wExtraLen;
    WORD wNameLen;
    BYTE reserved[10];
    /* id, class, style, title, extra, name texts follow, not terminated */
} CDIDNAME; /* 26 */

typedef struct {
    WSIG Header;
    WORD DataLength;
    WORD Reserved1;
    DWORD Reserved2;
    /* anchor text follows */
} CDANCHOR; /* 12 */

typedef struct {
    WSIG Header;
    WORD wLength;
    WORD wReserved;
    DWORD dwReserved;
    /* text follows */
} CDALTTEXT; /* 12 */

typedef struct {
    WSIG Header;
    WORD wLength;
    BYTE Position; /* 0 bottom, 1 centre */
    FONTID FontID;
    COLOR_VALUE FontColor;
    BYTE Reserved[11];
    /* caption text follows */
} CDCAPTION; /* host 32, canonical 28 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    WORD EventType;
    WORD ActionType;
    DWORD ActionLength;
    WORD SignatureLength;
    BYTE Reserved[14];
} CDEVENT; /* 32 */

typedef struct {
    WSIG Header;
    WORD OwnerSig;
    WORD Length;
    WORD BlobMax;
    BYTE Reserved[8];
    /* data follows */
} CDBLOBPART; /* 18 */

/* Pass-through HTML brackets and segments. */
typedef struct {
    WSIG Header;
    DWORD Spare;
} CDHTMLBEGIN, CDHTMLEND; /* 8 */

typedef struct {
    WSIG Header;
    WORD SegLength;
} CDHTMLHEADER, CDHTMLSEGMENT; /* 6 */

typedef struct {
    WSIG Header;
    DWORD dwFlags;
    WORD wLevel;
    WORD wCodeLen;
    /* compiled formula follows */
} CDHTMLFORMULA; /* 12 */

/* Fields. */
typedef struct {
    WSIG Header;
    WORD Flags;
    WORD DataType;
    WORD ListDelim;
    NFMT NumberFormat;
    TFMT TimeFormat;
    FONTID FontID;
    WORD DVLength; /* default value formula */
    WORD ITLength; /* input translation formula */
    WORD TabOrder;
    WORD IVLength; /* input validation formula */
    WORD NameLength;
    WORD DescLength;
    WORD TextValueLength; /* choices */
    /* formulas, name, description, choices follow */
} CDFIELD; /* host 40, canonical 36 */

typedef struct {
    WSIG Header;
    DWORD Flags1;
    DWORD Flags2;
    WORD EntryHelper;
    WORD EntryDBNameLen;
    WORD EntryViewNameLen;
    WORD EntryColumnNumber;
} CDEXTFIELD; /* 20 */

typedef struct {
    WSIG Header;
    FONTID FontID;
    WORD Keywords;
    WORD Flags;
    /* state bytes, text lengths and texts follow */
} CDKEYWORD; /* 12 */

/* Graphics. */
typedef struct {
    LSIG Header;
    RECTSIZE DestSize;
    RECTSIZE CropDestSize;
    WORD CropOffsets[4];
    WORD fResize;
    BYTE Version;
    BYTE bFlags;
    WORD wReserved;
} CDGRAPHIC; /* host 32, canonical 28 */
#define CDGRAPHIC_VERSION1 0
#define CDGRAPHIC_VERSION2 1
#define CDGRAPHIC_VERSION3 2
#define CDGRAPHIC_FLAG_DESTSIZE_IS_PIXELS 0x01
#define CDGRAPHIC_FLAG_SPANSLINES 0x02

typedef struct {
    LSIG Header;
    WORD ImageType;
    WORD Width;
    WORD Height;
    DWORD ImageDataSize;
    DWORD SegCount;
    DWORD Flags;
    DWORD Reserved;
} CDIMAGEHEADER; /* host 32, canonical 28 */
#define CDIMAGETYPE_GIF 1
#define CDIMAGETYPE_JPEG 2
#define CDIMAGETYPE_BMP 3
#define CDIMAGETYPE_PNG 4

typedef struct {
    LSIG Header;
    WORD DataSize;
    WORD SegSize;
    /* image bytes follow */
} CDIMAGESEGMENT; /* host 12, canonical 10 */

typedef struct {
    LSIG Header;
    RECTSIZE Dest;
    RECTSIZE Crop;
    WORD Flags;
    WORD wReserved;
    DWORD lReserved;
    WORD Width;
    WORD Height;
    WORD BitsPerPixel;
    WORD SamplesPerPixel;
    WORD BitsPerSample;
    WORD SegmentCount;
    WORD ColorCount;
    WORD PatternCount;
} CDBITMAPHEADER; /* host 40, canonical 38 */

typedef struct {
    LSIG Header;
    DWORD Reserved[2];
    WORD ScanlineCount;
    WORD DataSize;
} CDBITMAPSEGMENT; /* host 20, canonical 18 */

typedef struct {
    LSIG Header;
    /* colour entries follow */
} CDCOLORTABLE, CDPATTERNTABLE; /* host 8, canonical 6 */

typedef struct {
    LSIG Header;
    WORD nFileExtLen;
    DWORD FileDataSize;
    DWORD SegCount;
    DWORD Flags;
    DWORD Reserved;
    /* extension text follows */
} CDFILEHEADER; /* host 28, canonical 24 */

typedef struct {
    LSIG Header;
    WORD DataSize;
    WORD SegSize;
    DWORD Flags;
    DWORD Reserved;
    /* data follows */
} CDFILESEGMENT; /* host 20, canonical 18 */

typedef struct {
    WSIG Header;
    WORD StorageType; /* 1 object, 2 note, 3 URL-MIME */
    WORD LoadType;    /* 1 deferred, 2 on demand */
    WORD Flags;
    WORD DataLength;
    WORD Reserved[6];
    /* data (object name or URL) follows */
} CDSTORAGELINK; /* 24 */
#define STORAGE_LINK_TYPE_OBJECT 1
#define STORAGE_LINK_TYPE_NOTE 2
#define STORAGE_LINK_TYPE_URL_CONVERTED 3
#define STORAGE_LINK_TYPE_URL_MIME 4
#define STORAGE_LINK_LOAD_DEFERRED 1
#define STORAGE_LINK_LOAD_ON_DEMAND 2

/* Layers and positioning (byte-form records). */
typedef struct {
    BSIG Header;
    BYTE Reserved[18];
} CDLAYER; /* 20 */

typedef struct {
    BSIG Header;
    BYTE Scheme;
    BYTE bReserved;
    LONG ZIndex;
    LENGTH_VALUE Top;
    LENGTH_VALUE Left;
    LENGTH_VALUE Bottom;
    LENGTH_VALUE Right;
    double BrowserLeftOffset;
    double BrowserRightOffset;
} CDPOSITIONING; /* host 120, canonical 72 */

typedef struct {
    BSIG Header;
    WORD wReserved;
    DWORD dwReserved;
    LENGTH_VALUE Width;
    LENGTH_VALUE Height;
    LENGTH_VALUE Reserved[4];
    DWORD dwReserved2[4];
} CDBOXSIZE; /* host 168, canonical 96 */

typedef struct {
    BSIG Header;
    BYTE Repeat;
    BYTE Reserved[69];
} CDBACKGROUNDPROPERTIES; /* 72 */

/* Placement records. */
typedef struct {
    BSIG Header;
    BYTE Alignment; /* 2 top, 1 centre, 5 bottom */
    BYTE Reserved;
} CDVERTICALALIGN; /* 4 */

typedef struct {
    BSIG Header;
    BYTE Float; /* 0 none, 1 left, 2 right */
    BYTE Reserved;
} CDFLOAT; /* 4 */

typedef struct {
    BSIG Header;
    WORD Reserved;
    DWORD Interval; /* milliseconds */
    DWORD Reserved2[2];
} CDTIMERINFO; /* 16 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    WORD BorderStyle;
    WORD BorderWidthTop;
    WORD BorderWidthLeft;
    WORD BorderWidthBottom;
    WORD BorderWidthRight;
    DWORD dwSpare;
    WORD BorderFlags;
    WORD DropShadowWidth;
    WORD InnerWidthTop;
    WORD InnerWidthLeft;
    WORD InnerWidthBottom;
    WORD InnerWidthRight;
    WORD OuterWidthTop;
    WORD OuterWidthLeft;
    WORD OuterWidthBottom;
    WORD OuterWidthRight;
    COLOR_VALUE Color;
    WORD wSpares[5];
} CDBORDERINFO; /* host 60, canonical 58 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    WORD Height;
    WORD Width;
    WORD Use;
    WORD Color;
} CDHORIZONTALRULE; /* 16 */

/* Embedded elements and placeholders. */
typedef struct {
    WSIG Header;
    WORD Type;
    DWORD Flags;
    WORD Width;
    WORD Height;
    FONTID FontID;
    WORD Characters;
    WORD SpaceBetween;
    WORD TextAlignment;
    WORD SpaceWord;
    FONTID SubFontID[2];
    WORD DataLength;
    COLOR_VALUE BackgroundColor;
    COLOR_VALUE ColorRGB;
    WORD SpareWords[7];
} CDPLACEHOLDER; /* 64 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    FONTID FontID; /* not a field of the view itself: the font its text uses */
    WORD SpareWord;
    WORD RestrictFormulaLength;
    WORD WebLines;
    WORD Spare[5];
    DWORD Reserved;
} CDEMBEDDEDVIEW; /* 32 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    WORD Width;
    WORD Height;
    WORD Version;
    WORD Spare1;
    WORD CtlType; /* the control kind */
    WORD Spare2;
    WORD MaxChars;
    WORD MaxLines;
    WORD Percentage;
    WORD Spare3;
    DWORD CtlStyle;
    DWORD Reserved;
} CDEMBEDDEDCTL; /* 36 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    WORD TextLength;
    WORD Reserved1;
    BYTE Reserved[52];
    /* text follows */
} CDEMBEDDEDEDITCTL; /* 64 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    WORD MapNameLength;
    WORD LastDefaultRegionID;
    WORD LastRectRegionID;
    WORD LastCircleRegionID;
    WORD LastPolyRegionID;
    BYTE Reserved[18];
    /* map name follows */
} CDMAPELEMENT; /* 36 */

typedef struct {
    WSIG Header;
    DWORD Flags;
    WORD Shape; /* 1 rectangle, 2 circle, 3 polygon, 4 default */
    WORD TabIndex;
    WORD AccessKey;
    BYTE Reserved[18];
    /* coordinates follow */
} CDAREAELEMENT; /* 32 */

/* OLE, DDE, actions and scripts. */
typedef struct {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID; /* 16 */

typedef struct {
    WSIG Header;
    WORD Version;
    DWORD Flags;
    WORD ClipFormat;
    WORD AttachNameLength;
    WORD ClassNameLength;
    WORD TemplateNameLength;
    /* attachment, class and template names follow */
} CDOLEBEGIN; /* host 20, canonical 18 */

typedef struct {
    WSIG Header;
    DWORD Flags;
} CDOLEEND, CDDDEEND; /* 8 */

typedef struct {
    WSIG Header;
    WORD FileObjNameLength;
    WORD DescriptionNameLength;
    WORD FieldNameLength;
    WORD TextIndexObjNameLength;
    GUID OleObjClass;
    WORD StorageFormat;
    WORD DisplayFormat;
    DWORD Flags;
    WORD StorageFormatAppearedIn;
    WORD HTMLDataLength;
    WORD Reserved2;
    WORD Reserved3;
    DWORD Reserved4;
    /* names and HTML data follow */
} CDOLEOBJ_INFO; /* 48 */

typedef struct {
    WSIG Header;
    WORD ObjectType;
    DWORD HideWhenFlags;
    DWORD LaunchWhenFlags;
    DWORD OleFlags;
    DWORD CopyToFieldFlags;
    DWORD Spare1;
    DWORD Spare2;
    WORD FieldNameLength;
    GUID OleObjClass;
    /* field name follows */
} CDDOCAUTOLAUNCH; /* host 52, canonical 48 */

typedef struct {
    WSIG Header;
    char ServerName[140];
    char TopicName[140];
    DWORD Flags;
} CDDDEBEGIN; /* 288 */

typedef struct {
    WSIG Header;
    WORD Type;
    WORD IconIndex;
    DWORD Flags;
    WORD TitleLen;
    WORD FormulaLen;
    DWORD ShareId;
    DWORD Reserved;
    /* title and formula or script follow */
} CDACTION; /* 24 */

typedef struct {
    BSIG Header;
    WORD BackColor;
    WORD LineColor;
    WORD LineStyle;
    WORD BorderStyle;
    WORD BorderWidth;
    DWORD dwFlags;
    DWORD ShareID;
    FONTID FontID;
    WORD BtnHeight;
    WORD HeightSpc;
} CDACTIONBAR; /* 28 */

typedef struct {
    WSIG Header;
    DWORD CodeSize;
    DWORD Reserved;
    /* script code follows */
} CDLSOBJECT; /* 12 */

typedef struct {
    WSIG Header;
    WORD HintTextLength;
    WORD Flags;
    WORD Spare;
    DWORD Spare2;
    /* hint text follows */
} CDFIELDHINT; /* host 16, canonical 14 */

typedef struct {
    WSIG Header;
    WORD Type;
    WORD Reserved[4];
} CDTRANSITION; /* 14 */

typedef struct {
    WSIG Header;
    WORD Version;
    WORD Flags;
    WORD RegionNum;
    char RegionName[36];
} CDREGIONBEGIN; /* 46 */

typedef struct {
    WSIG Header;
    WORD RegionNum;
    char RegionName[36];
} CDREGIONEND; /* 42 */

/* Form layout regions. */
typedef struct {
    BSIG Header;
    WORD wLeft;
    WORD wWidth;
    WORD wHeight;
    DWORD Flags;
    WORD wGridSize;
    BYTE Reserved[14];
} CDLAYOUT; /* 28 */

/* The common part of a layout region's field, graphic and text elements:
 * position and size in twips, font, background. */
typedef struct {
    WORD wLeft;
    WORD wTop;
    WORD wWidth;
    WORD wHeight;
    FONTID FontID;
    BYTE byBackColor;
    BYTE bSpare;
    COLOR_VALUE BackgroundColor; /* Flags: 0x1 given, 0x4 or 0x8 transparent */
} ELEMENTHEADER; /* 20 */

#define LAYOUT_FLAG_BORDER 0x00000001
#define LAYOUT_FLAG_LTR 0x01000000
#define LAYOUT_FLAG_RTL 0x02000000
#define LAYOUT_FLAG_NOBORDER 0x10000000
#define LAYOUT_FLAG_CENTER 0x20000000
#define LAYOUT_FLAG_RIGHT 0x40000000
#define LAYOUT_FLAG_VCENTER 0x80000000

typedef struct {
    BSIG Header;
    WORD wReserved;
    ELEMENTHEADER ElementHeader;
    DWORD Flags;
    BYTE bFieldType;
    BYTE Reserved[15];
} CDLAYOUTFIELD; /* 44 */

typedef struct {
    BSIG Header;
    WORD wReserved;
    ELEMENTHEADER ElementHeader;
    DWORD Flags;
    BYTE Reserved[16];
} CDLAYOUTGRAPHIC; /* 44 */

typedef struct {
    BSIG Header;
    WORD wReserved;
    ELEMENTHEADER ElementHeader;
    DWORD Flags;
    BYTE Reserved[16];
    /* the element's own text follows, to the record's end */
} CDLAYOUTTEXT; /* 44 */

typedef struct {
    BSIG Header;
    BYTE Reserved[16];
} CDLAYOUTEND; /* 18 */

/* Metafile and bitmap companions of a CDGRAPHIC. */
typedef struct {
    LSIG Header;
    SWORD mm;
    SWORD xExt;
    SWORD yExt;
    RECTSIZE OriginalDisplaySize;
    DWORD MetafileSize;
    WORD SegCount;
} CDWINMETAHEADER, CDPMMETAHEADER; /* host 28, canonical 22 */

typedef struct {
    LSIG Header;
    RECTSIZE OriginalDisplaySize;
    DWORD MetafileSize;
    WORD SegCount;
} CDMACMETAHEADER; /* host 20, canonical 16 */

typedef struct {
    LSIG Header;
    SWORD mm;
    SWORD xExt;
    SWORD yExt;
    RECTSIZE OriginalDisplaySize;
} CDCGMMETA; /* host 20, canonical 16 */

typedef struct {
    LSIG Header;
    WORD DataSize;
    WORD SegSize;
    /* metafile bytes follow */
} CDWINMETASEG, CDPMMETASEG, CDMACMETASEG; /* host 12, canonical 10 */

/* Document information record ("$Info"). */
typedef struct {
    BSIG Header;
    WORD PaperColor;
    WORD FormFlags;
    WORD NotePrivileges;
    WORD FormFlags2;
    WORD InherFieldNameLength;
    WORD PaperColorExt;
    COLOR_VALUE PaperColorValue;
    WORD FormFlags3;
    WORD Spare[1];
} CDDOCUMENT; /* 24 */

/* ---- Non-record structures with an ODS form ---------------------------- */

/* Object descriptor at the start of an object item value. */
typedef struct {
    WORD ObjectType;
    DWORD RRV;
} OBJECT_DESCRIPTOR; /* host 8, canonical 6 */
#define OBJECT_FILE 0
#define HOST_MASK 0x0F00
#define HOST_MSDOS 0x0000
#define HOST_CDSTORAGE 0x0800
#define HOST_STREAM 0x0900

typedef struct {
    OBJECT_DESCRIPTOR Header;
    WORD FileNameLength;
    WORD HostType;
    WORD CompressionType;
    WORD FileAttributes;
    WORD Flags;
    DWORD FileSize;
    TIMEDATE FileCreated;
    TIMEDATE FileModified;
    /* file name follows */
} FILEOBJECT; /* host 40, canonical 36 */

/* One MIME part item value (after its type word). */
typedef struct {
    WORD wVersion;
    DWORD dwFlags;
    BYTE cPartType;
    BYTE cSpare;
    WORD wByteCount; /* boundary + headers + body */
    WORD wBoundaryLen;
    WORD wHeadersLen;
    WORD wSpare;
    DWORD dwReserved;
    /* boundary, headers, body follow */
} MIME_PART; /* host 24, canonical 20 */
#define MIME_PART_VERSION 2
#define MIME_PART_HAS_BOUNDARY 0x00000001
#define MIME_PART_HAS_HEADERS 0x00000002
#define MIME_PART_BODY_IN_DBOBJECT 0x00000004
#define MIME_PART_SHARED_DBOBJECT 0x00000008
#define MIME_PART_SKIP_FOR_CONVERSION 0x00000010
#define MIME_PART_PROLOG 1
#define MIME_PART_BODY 2
#define MIME_PART_EPILOG 3
#define MIME_PART_RETRIEVE_INFO 4
#define MIME_PART_MESSAGE 5

/* View collation ("$Collation"). */
typedef struct {
    WORD BufferSize;
    WORD Items;
    BYTE Flags;
    BYTE signature; /* 'D' */
} COLLATION;        /* 6 */

typedef struct {
    BYTE Flags;
    BYTE signature; /* 'f' */
    BYTE keytype;
    WORD NameOffset;
    WORD NameLength;
} COLLATE_DESCRIPTOR; /* host 8, canonical 7 */

#ifndef ERR_ODS_TYPE
#define ERR_ODS_TYPE 2305 /* unknown ODS type or null argument */
#endif
#ifndef ERR_CD_DAMAGED
#define ERR_CD_DAMAGED 2306 /* a CD record's header or length is damaged */
#endif

/* ---- The record calls -------------------------------------------------- */

/* Canonical (packed) length of one structure of an ODS type; 0 for an
 * unknown type. */
WORD ODSLength(WORD type);

/* Host (in-memory) length of one structure of an ODS type; 0 for an unknown
 * type. (A stand-in addition: the host size of the record structures above.) */
WORD ODSHostLength(WORD type);

/* Reads `iterations` structures of `type` from canonical bytes at *ppSrc into
 * host structures at pDest and advances *ppSrc past them. An unknown type or
 * a null argument changes nothing and returns ERR_ODS_TYPE. */
STATUS ODSReadMemory(void** ppSrc, WORD type, void* pDest, WORD iterations);

/* Writes `iterations` host structures of `type` from pSrc as canonical bytes
 * at *ppDest and advances *ppDest past them. */
STATUS ODSWriteMemory(void** ppDest, WORD type, const void* pSrc, WORD iterations);

/* The walker called once per record by the enumerators: the record (header
 * included, canonical form), its signature (low byte alone for byte-form
 * headers), its length; a non-zero return stops the walk and is returned. */
typedef STATUS (*ActionRoutinePtr)(char* RecordPtr, WORD RecordType, DWORD RecordLength, void* vContext);

/* Walks the CD records of an item value: ItemValue points at its type word
 * (TYPE_COMPOSITE), ItemValueLength counts the type word; a value of another
 * type, or one that passes the end of its block, gives ERR_ODS_TYPE. A record whose
 * header does not fit, whose length is below its header or beyond the end of
 * the value is not handed over: the walk ends with ERR_CD_DAMAGED (logged). */
STATUS EnumCompositeBuffer(BLOCKID ItemValue, DWORD ItemValueLength, ActionRoutinePtr ActionRoutine,
                           void* vContext);

/* The same over a buffer in memory (stand-in addition; EnumCompositeBuffer
 * locks the block and calls it). `data` may start with the TYPE_COMPOSITE
 * type word or with the first record. */
STATUS EnumCompositeMemory(const void* data, DWORD length, ActionRoutinePtr ActionRoutine, void* vContext);

/* The same over a file of CD records (optionally led by the TYPE_COMPOSITE
 * type word), such as a rich-text export. */
STATUS EnumCompositeFile(const char* FileName, ActionRoutinePtr ActionRoutine, void* vContext);

/* Decodes a canonical record header at p with `available` bytes: fills the
 * signature (as passed to walkers), the record length and the header size.
 * Returns 0, or ERR_CD_DAMAGED when the header does not fit or the length is
 * below the header size. (Stand-in helper for the enumerators and tests.) */
STATUS ODSReadRecordHeader(const void* p, DWORD available, WORD* signature, DWORD* length, WORD* headerSize);

VADAV_END

#endif
