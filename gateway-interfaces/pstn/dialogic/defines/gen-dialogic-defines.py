#!/usr/bin/env python3
"""The board constant names of one release, as the make-call block may read
them: every constant of the release's header families, in the order of the
headers, one offer a row of the C++ table that DialogicDefines is built from.

Where a name lives in the simulated board headers (platform/dialogic-sim,
constants.def) it is taken from there with its value; the routing kinds and
modes of the plug-in's CT-bus routing, the D-channel alarms and the other
names the families hold beside them are given below. Only real names are
offered: a family holds at most as many offers as the release's headers
give it, which is checked before anything is written.

    gen-dialogic-defines.py <constants.def> <hmp200|60> <output .inc>
"""

import re
import sys

HMP, R60 = "hmp200", "60"

# Family: name, the prefix of its own names, offers in HMP 2.0 and DNI 6.0,
# in the order of their first constant in each release. The constants of
# constants.def go by its family column; `sim` lists those columns.
FAMILIES = [
    ("ss7", "S7_", 0, 320, ()),
    ("voice", "DX_", 847, 0, ("DX",)),
    ("gcisdn", "GCIS_", 185, 0, ()),
    ("ncm", "NCM_", 30, 20, ("NCM",)),
    ("analog", "ANEV_", 306, 306, ()),
    ("boardstatus", "BOARD_", 0, 18, ()),
    ("isdncc", "CCEV_", 174, 174, ()),
    ("conference", "CNF_", 0, 60, ()),
    ("driver", "CT_", 192, 199, ("CT",)),
    ("boardmgmt", "BRD_", 0, 167, ()),
    ("dm3cc", "DM3CC_", 131, 146, ("DM3CC",)),
    ("cas", "DTCAS_", 80, 80, ()),
    ("dti", "DT_", 485, 488, ()),
    ("network", "NET_", 0, 416, ()),
    ("csp", "ECCH_", 27, 29, ("EC",)),
    ("fax", "DF_", 0, 275, ()),
    ("globalcall", "GC_", 877, 885, ("GC",)),
    ("ipcc", "IP_", 0, 424, ()),
    ("faxserver", "GFX_", 0, 692, ()),
    ("icapi", "ICEV_", 0, 293, ()),
    ("ipmedia", "IPMEV_", 56, 62, ("IPM",)),
    ("isdn", "ISDN_", 779, 790, ("ISDN", "PDK")),
    ("station", "MSEV_", 0, 192, ()),
    ("protocol", "PRTMS_", 0, 53, ()),
    ("routing", "SC_", 8, 89, ()),
    ("srl", "SR_", 88, 96, ("SRL",)),
]
# In DNI 6.0 these come in two runs: the second, of this many offers, after
# the last family.
SECOND_RUNS = {R60: [("ss7", 43), ("dti", 60), ("globalcall", 120), ("faxserver", 92), ("isdn", 43)]}

# Names of constants.def that belong to another family than their column's.
FAMILY_OF_NAME = [(re.compile(r"^GCIS_"), "gcisdn"), (re.compile(r"^SndMsg_"), "isdn"),
                  (re.compile(r"^(CODER_TYPE_|DATA_IP_DIR_|STOP_MEDIA|IPM_|EIPM_)"), "globalcall")]

BOTH = (HMP, R60)
# Constants beside those of constants.def: name, value, family, releases.
EXTRAS = [
    ("SC_VOX", 1, "routing", BOTH), ("SC_LSI", 2, "routing", BOTH), ("SC_DTI", 3, "routing", BOTH),
    ("SC_FAX", 4, "routing", BOTH), ("SC_MSI", 5, "routing", BOTH), ("SC_FULLDUP", 0, "routing", BOTH),
    ("SC_HALFDUP", 1, "routing", BOTH), ("SC_EMPTY", 6, "routing", BOTH),
    ("DTT1_DCHAN_CFA", 0x101, "dti", BOTH), ("DTE1_DCHAN_CFA", 0x101, "dti", BOTH),
    ("PRM_DATTYP", -536870912, "faxserver", (R60,)), ("IPSET_MSG_H245", 0x3104, "ipcc", (R60,)),
    ("S7SET_CCTGRP", 0x7101, "ss7", (R60,)),
    ("IN_SERVICE", 2, "dti", BOTH), ("DL_GETR2MF", 0x1F, "driver", BOTH), ("AT_FAILURE", -1, "voice", BOTH),
    ("AT_FAILUREP", 0, "voice", BOTH), ("NO_CALL_PROGRESS", 0, "voice", BOTH), ("DT_CC", 7, "dti", BOTH),
    ("MAXPHONENUM", 32, "isdn", BOTH), ("BUFBASE", 0x100, "driver", BOTH),
    ("CCSET_SIG_BITS", 0x3010, "dm3cc", BOTH), ("CCPARM_CURRENT_STATE", 1, "dm3cc", BOTH),
]
# Text constants, which the table offers and does not keep: name, text,
# and its family in each release that has it.
DEVICE_CLASSES = ["Voice", "DTI", "MSI", "Fax", "SCX", "Audio_In", "CSP", "IPM"]
TEXTS = [("DEV_CLASS_" + c.upper(), c, {HMP: "voice", R60: "srl"}) for c in DEVICE_CLASSES] + [
    ("GCLIB_DEBUG_FILE_NAME", "gclib.dbg", {HMP: "gcisdn", R60: "globalcall"}),
    ("GCLIB_LOG_FILE_NAME", "gclib.log", {HMP: "gcisdn", R60: "globalcall"}),
    ("PRI_DEV_NAME", "dtiB", {HMP: "gcisdn", R60: "isdn"}),
    ("LOOPBACK_IP_ADDRESS", "127.0.0.1", {HMP: "gcisdn", R60: "globalcall"}),
    ("IPM_DEV_PREFIX", "ipmB", {HMP: "gcisdn", R60: "globalcall"}),
    ("DTI_DEV_PREFIX", "dtiB", {HMP: "gcisdn", R60: "dti"}),
    ("VOX_DEV_PREFIX", "dxxxB", {HMP: "voice"}),
] + [("BRD_FAMILY_NAME_" + f.upper(), f, {R60: "boardmgmt"}) for f in ["DM3", "Springware", "Basic", "HMP"]] + [
    ("NCM_FAMILY_NAME_" + f.upper(), f, {R60: "ncm"}) for f in ["DM3", "Springware"]
] + [("DMEV_CHANNEL_NAME_" + c.upper(), "Dlgc" + c + "Channel", {R60: "boardmgmt"})
     for c in ["Event", "Alarm", "Status", "Admin"]] + [
    ("DMEV_AGENT_NAME_" + a.upper(), "Dlgc" + a + "Agent", {R60: "boardmgmt"})
    for a in ["Event", "Alarm", "Trace", "Config", "Debug"]
] + [("GFX_PATH_" + p.upper(), "/var/spool/fax/" + p, {R60: "faxserver"})
     for p in ["in", "out", "sent", "failed", "cover", "logs", "queue", "tmp", "archive", "spool", "error"]] + [
    ("GFX_SERVER_NAME", "FaxServer", {R60: "faxserver"}),
]
# Names offered again in other families (the first offer is where the name
# lives): name, family, releases.
OFFERED_AGAIN = [(name, family, (HMP,)) for name in ("EV_ASYNC", "EV_SYNC")
                 for family in ("voice", "gcisdn", "dti", "isdn")] + [
    (name, family, (R60,)) for name in ("EV_ASYNC", "EV_SYNC") for family in ("ss7", "dti", "globalcall", "isdn")] + [
    ("IN_SERVICE", "isdn", (HMP,)), ("DL_GETR2MF", "voice", (HMP,)), ("AT_FAILURE", "dti", (HMP,)),
    ("AT_FAILUREP", "dti", (HMP,)), ("NO_CALL_PROGRESS", "globalcall", (HMP,)),
    ("MEDIA_TYPE_DETECT", "globalcall", (HMP,)), ("DT_CC", "dm3cc", (HMP,)), ("MAXPHONENUM", "globalcall", (HMP,)),
    ("BUFBASE", "dti", (HMP,)), ("CCSET_SIG_BITS", "cas", (HMP,)), ("CCPARM_CURRENT_STATE", "cas", (HMP,)),
    ("GFX_SERVER_NAME", "boardmgmt", (R60,)),
]
def read_constants(path):
    rows = []
    pattern = re.compile(r"^DLG_CONSTANT\(([A-Za-z0-9_]+), (-?[0-9]+), ([A-Z0-9]+), (DLG_[A-Z0-9]+)\)$")
    with open(path, encoding="utf-8") as source:
        for line in source:
            if not line.startswith("DLG_CONSTANT"):
                continue
            match = pattern.match(line.strip())
            if match is None:
                sys.exit(f"{path}: bad row: {line.strip()}")
            name, value, column, releases = match.groups()
            in_releases = {"DLG_BOTH": BOTH, "DLG_HMP200": (HMP,), "DLG_R60": (R60,)}[releases]
            rows.append((name, int(value), column, in_releases))
    return rows


def family_of(name, column):
    for pattern, family in FAMILY_OF_NAME:
        if pattern.match(name):
            return family
    for family, _, _, _, columns in FAMILIES:
        if column in columns:
            return family
    sys.exit(f"constants.def: no family for {name} ({column})")


def offers_of(constants, release):
    """Each family's offers: (name, value)."""
    counts = {family: (hmp if release == HMP else r60) for family, _, hmp, r60, _ in FAMILIES}
    offers = {family: [] for family in counts}
    values = {}

    def offer(family, name, value):
        if counts[family] == 0:
            return
        offers[family].append((name, value))
        values.setdefault(name, value)

    # A family both releases have holds the names either release's headers
    # give it, with that release's value when it has one.
    other = R60 if release == HMP else HMP
    by_name = {}
    for name, value, column, releases in constants:
        entry = by_name.setdefault(name, [column, {}])
        for each in releases:
            entry[1][each] = value
    for name, (column, given) in by_name.items():
        offer(family_of(name, column), name, given.get(release, given.get(other)))
    for name, value, family, releases in EXTRAS:
        if release in releases:
            offer(family, name, value)
    for name, text, families in TEXTS:
        if release in families:
            offer(families[release], name, text)
    for name, family, releases in OFFERED_AGAIN:
        if release in releases:
            offer(family, name, values[name])
    for family, offered in offers.items():
        if len(offered) > counts[family]:
            sys.exit(f"{release}: family {family} holds {len(offered)} names, more than its {counts[family]}")
    return counts, offers


def build(constants):
    """Both releases' offers in the order of their headers."""
    result = {}
    for release in BOTH:
        counts, offers = offers_of(constants, release)
        result[release] = order(release, counts, offers)
    return result


def order(release, counts, table):
    """The offers in the order of the release's headers."""
    second = dict(SECOND_RUNS.get(release, []))
    rows, later = [], []
    for family, _, _, _, _ in FAMILIES:
        if counts[family] == 0:
            continue
        family_rows = table[family]
        split = len(family_rows) - second.get(family, 0)
        rows += [(family, name, value) for name, value in family_rows[:split]]
        later += [(family, name, value) for name, value in family_rows[split:]]
    return rows + later


def check(tables):
    for release, rows in tables.items():
        ints = {}
        for _, name, value in rows:
            if isinstance(value, int) and ints.setdefault(name, value) != value:
                sys.exit(f"{release}: {name} offered with two values")


def main():
    if len(sys.argv) != 4 or sys.argv[2] not in BOTH:
        sys.exit(__doc__)
    tables = build(read_constants(sys.argv[1]))
    check(tables)
    with open(sys.argv[3], "w", encoding="utf-8") as out:
        out.write("// Generated by gen-dialogic-defines.py: do not edit.\n")
        for _, name, value in tables[sys.argv[2]]:
            if isinstance(value, str):
                out.write(f'{{"{name}", 0, "{value}"}},\n')
            else:
                out.write(f'{{"{name}", {value}, nullptr}},\n')


if __name__ == "__main__":
    main()
