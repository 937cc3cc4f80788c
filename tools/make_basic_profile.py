#!/usr/bin/env python3
"""Writes the de-identifier's Basic Profile settings templates: data/BasicProfile.ini, the Basic
Application Level Confidentiality Profile of the DICOM standard (PS3.15 Annex E, table E.1-1, the
Basic Profile column), and the profile with each of two options, data/BasicProfileRetainUids.ini
(Retain UIDs) and data/BasicProfileModifiedDates.ini (Retain Longitudinal Temporal Information
with Modified Dates), carried out with the element actions the rules have.

    tools/make_basic_profile.py            # rewrites the three templates
    tools/make_basic_profile.py --check    # exit 1 when a file differs from what this writes

The table below holds each attribute's action code as the profile gives it; the codes become
rule actions thus:
    X        -> Delete (a sequence with everything in it)
    Z, X/Z, Z/D, X/Z/D
             -> Replace with an empty value; for a sequence, Delete; for the patient's name and
                ID, the accession number and the study ID, Anonymize (one consistent pseudonym
                per original, "Z" allows a dummy value)
    D, X/D   -> text: Anonymize (one consistent pseudonym per original); dates and times:
                Replace with a dummy date or time; a sequence: Delete
    U        -> Anonymize with the UID root of the shipped settings (one replacement UID per
                original, the same in every element and file of a run and through the map)
    X/Z/U*   -> no rule: the reference sequence stays and every instance UID in it is replaced
                (the engine replaces every instance UID, named or not)
Retain UIDs: no rule for the U rows, and [General] KeepUids=1 (instance UIDs no rule names stay).
Modified Dates: every date and date time of the table (but the birth dates) is shifted by
DATE_SHIFT_DAYS (Offset Date PATIENT: one random shift per patient), times stay, and Longitudinal Temporal Information Modified
(0028,0303) says MODIFIED.
Every template inserts Patient Identity Removed (0012,0062) YES, De-identification Method
(0012,0063) and its code sequence (0012,0064) with one item per profile and option carried out.
Beyond the table the templates remove private groups (RemovePrivateGroups=1), every person name
no rule names (PNRule=1), and text under public tags that neither the dictionary nor a rule
names (RemoveUnknownText=1). Every other [General] key is the shipped settings' own.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHIPPED = os.path.join(ROOT, "data", "veshmar.Ini")
DICTIONARY = os.path.join(ROOT, "data", "DCMDic.Txt")
UID_ROOT = "2.25.336921597530464507129591200918559906303.1."
# The edition the table is of.
EDITION = "PS3.15 table E.1-1 as of the 2024 editions"

# (tag, profile action) in tag order; "x" marks a wildcard digit.
TABLE = [
    ("00020003", "U"),    # Media Storage SOP Instance UID
    ("00020016", "X"),    # Source Application Entity Title
    ("00020017", "X"),    # Sending Application Entity Title
    ("00020018", "X"),    # Receiving Application Entity Title
    ("00041511", "U"),    # Referenced SOP Instance UID in File
    ("00080012", "X/D"),  # Instance Creation Date
    ("00080013", "X/Z/D"),# Instance Creation Time
    ("00080014", "U"),    # Instance Creator UID
    ("00080015", "X"),    # Instance Coercion DateTime
    ("00080017", "U"),    # Acquisition UID
    ("00080018", "U"),    # SOP Instance UID
    ("00080019", "U"),    # Pyramid UID
    ("00080020", "Z"),    # Study Date
    ("00080021", "X/D"),  # Series Date
    ("00080022", "X/Z"),  # Acquisition Date
    ("00080023", "Z/D"),  # Content Date
    ("00080024", "X"),    # Overlay Date
    ("00080025", "X"),    # Curve Date
    ("0008002A", "X/D"),  # Acquisition DateTime
    ("00080030", "Z"),    # Study Time
    ("00080031", "X/D"),  # Series Time
    ("00080032", "X/Z"),  # Acquisition Time
    ("00080033", "Z/D"),  # Content Time
    ("00080034", "X"),    # Overlay Time
    ("00080035", "X"),    # Curve Time
    ("00080050", "Z"),    # Accession Number
    ("00080054", "X"),    # Retrieve AE Title
    ("00080055", "X"),    # Station AE Title
    ("00080058", "U"),    # Failed SOP Instance UID List
    ("00080080", "X/Z/D"),# Institution Name
    ("00080081", "X"),    # Institution Address
    ("00080082", "X/Z/D"),# Institution Code Sequence
    ("00080090", "Z"),    # Referring Physician's Name
    ("00080092", "X"),    # Referring Physician's Address
    ("00080094", "X"),    # Referring Physician's Telephone Numbers
    ("00080096", "X"),    # Referring Physician Identification Sequence
    ("0008009C", "Z"),    # Consulting Physician's Name
    ("0008009D", "X"),    # Consulting Physician Identification Sequence
    ("0008010D", "U"),    # Context Group Extension Creator UID
    ("00080201", "X"),    # Timezone Offset From UTC
    ("00081000", "X"),    # Network ID
    ("00081010", "X/Z/D"),# Station Name
    ("00081030", "X"),    # Study Description
    ("0008103E", "X"),    # Series Description
    ("00081040", "X"),    # Institutional Department Name
    ("00081041", "X"),    # Institutional Department Type Code Sequence
    ("00081048", "X"),    # Physician(s) of Record
    ("00081049", "X"),    # Physician(s) of Record Identification Sequence
    ("00081050", "X"),    # Performing Physician's Name
    ("00081052", "X"),    # Performing Physician Identification Sequence
    ("00081060", "X"),    # Name of Physician(s) Reading Study
    ("00081062", "X"),    # Physician(s) Reading Study Identification Sequence
    ("00081070", "X/Z/D"),# Operators' Name
    ("00081072", "X"),    # Operator Identification Sequence
    ("00081080", "X"),    # Admitting Diagnoses Description
    ("00081084", "X"),    # Admitting Diagnoses Code Sequence
    ("00081088", "X"),    # Pyramid Description
    ("00081110", "X/Z"),  # Referenced Study Sequence
    ("00081111", "X/Z/D"),# Referenced Performed Procedure Step Sequence
    ("00081120", "X"),    # Referenced Patient Sequence
    ("00081140", "X/Z/U*"),# Referenced Image Sequence
    ("00081155", "U"),    # Referenced SOP Instance UID
    ("00081195", "U"),    # Transaction UID
    ("00082111", "X"),    # Derivation Description
    ("00082112", "X/Z/U*"),# Source Image Sequence
    ("00083010", "U"),    # Irradiation Event UID
    ("00084000", "X"),    # Identifying Comments
    ("00089123", "U"),    # Creator-Version UID
    ("00100010", "Z"),    # Patient's Name
    ("00100011", "X"),    # Person Names to Use Sequence
    ("00100012", "X"),    # Name to Use
    ("00100013", "X"),    # Name to Use Comment
    ("00100014", "X"),    # Third Person Pronouns Sequence
    ("00100015", "X"),    # Pronoun Code Sequence
    ("00100016", "X"),    # Pronoun Comment
    ("00100020", "Z"),    # Patient ID
    ("00100021", "X"),    # Issuer of Patient ID
    ("00100024", "X"),    # Issuer of Patient ID Qualifiers Sequence
    ("00100026", "X"),    # Source Patient Group Identification Sequence
    ("00100027", "X"),    # Group of Patients Identification Sequence
    ("00100030", "Z"),    # Patient's Birth Date
    ("00100032", "X"),    # Patient's Birth Time
    ("00100033", "X"),    # Patient's Birth Date in Alternative Calendar
    ("00100034", "X"),    # Patient's Death Date in Alternative Calendar
    ("00100035", "X"),    # Patient's Alternative Calendar
    ("00100040", "Z"),    # Patient's Sex
    ("00100041", "X"),    # Gender Identity Sequence
    ("00100042", "X"),    # Sex Parameters for Clinical Use Category Comment
    ("00100043", "X"),    # Sex Parameters for Clinical Use Category Sequence
    ("00100044", "X"),    # Gender Identity Code Sequence
    ("00100045", "X"),    # Gender Identity Comment
    ("00100046", "X"),    # Sex Parameters for Clinical Use Category Code Sequence
    ("00100047", "X"),    # Sex Parameters for Clinical Use Category Reference
    ("00100050", "X"),    # Patient's Insurance Plan Code Sequence
    ("00100101", "X"),    # Patient's Primary Language Code Sequence
    ("00100102", "X"),    # Patient's Primary Language Modifier Code Sequence
    ("00100200", "X"),    # Quality Control Subject
    ("00100201", "X"),    # Quality Control Subject Type Code Sequence
    ("00101000", "X"),    # Other Patient IDs
    ("00101001", "X"),    # Other Patient Names
    ("00101002", "X"),    # Other Patient IDs Sequence
    ("00101005", "X"),    # Patient's Birth Name
    ("00101010", "X"),    # Patient's Age
    ("00101020", "X"),    # Patient's Size
    ("00101030", "X"),    # Patient's Weight
    ("00101040", "X"),    # Patient's Address
    ("00101050", "X"),    # Insurance Plan Identification
    ("00101060", "X"),    # Patient's Mother's Birth Name
    ("00101080", "X"),    # Military Rank
    ("00101081", "X"),    # Branch of Service
    ("00101090", "X"),    # Medical Record Locator
    ("00101100", "X"),    # Referenced Patient Photo Sequence
    ("00102000", "X"),    # Medical Alerts
    ("00102110", "X"),    # Allergies
    ("00102150", "X"),    # Country of Residence
    ("00102152", "X"),    # Region of Residence
    ("00102154", "X"),    # Patient's Telephone Numbers
    ("00102155", "X"),    # Patient's Telecom Information
    ("00102160", "X"),    # Ethnic Group
    ("00102161", "X"),    # Ethnic Group Code Sequence
    ("00102180", "X"),    # Occupation
    ("001021A0", "X"),    # Smoking Status
    ("001021B0", "X"),    # Additional Patient History
    ("001021C0", "X"),    # Pregnancy Status
    ("001021D0", "X"),    # Last Menstrual Date
    ("001021F0", "X"),    # Patient's Religious Preference
    ("00102203", "X/Z"),  # Patient's Sex Neutered
    ("00102297", "X"),    # Responsible Person
    ("00102299", "X"),    # Responsible Organization
    ("00104000", "X"),    # Patient Comments
    ("00120010", "D"),    # Clinical Trial Sponsor Name
    ("00120020", "D"),    # Clinical Trial Protocol ID
    ("00120021", "Z"),    # Clinical Trial Protocol Name
    ("00120022", "X"),    # Issuer of Clinical Trial Protocol ID
    ("00120023", "X"),    # Other Clinical Trial Protocol IDs Sequence
    ("00120030", "Z"),    # Clinical Trial Site ID
    ("00120031", "Z"),    # Clinical Trial Site Name
    ("00120032", "X"),    # Issuer of Clinical Trial Site ID
    ("00120040", "D"),    # Clinical Trial Subject ID
    ("00120041", "X"),    # Issuer of Clinical Trial Subject ID
    ("00120042", "D"),    # Clinical Trial Subject Reading ID
    ("00120043", "X"),    # Issuer of Clinical Trial Subject Reading ID
    ("00120050", "Z"),    # Clinical Trial Time Point ID
    ("00120051", "X"),    # Clinical Trial Time Point Description
    ("00120055", "X"),    # Issuer of Clinical Trial Time Point ID
    ("00120060", "Z"),    # Clinical Trial Coordinating Center Name
    ("00120071", "X"),    # Clinical Trial Series ID
    ("00120072", "X"),    # Clinical Trial Series Description
    ("00120073", "X"),    # Issuer of Clinical Trial Series ID
    ("00120081", "D"),    # Clinical Trial Protocol Ethics Committee Name
    ("00120082", "X"),    # Clinical Trial Protocol Ethics Committee Approval Number
    ("00120086", "X"),    # Ethics Committee Approval Effectiveness Start Date
    ("00120087", "X"),    # Ethics Committee Approval Effectiveness End Date
    ("0014407C", "X"),    # Calibration Time
    ("0014407E", "X"),    # Calibration Date
    ("0016002B", "X"),    # Maker Note
    ("0016004B", "X"),    # Device Setting Description
    ("0016004D", "X"),    # Camera Owner Name
    ("0016004F", "X"),    # Lens Make
    ("00160050", "X"),    # Lens Model
    ("00160051", "X"),    # Lens Serial Number
    ("00160070", "X"),    # GPS Version ID
    ("00160071", "X"),    # GPS Latitude Ref
    ("00160072", "X"),    # GPS Latitude
    ("00160073", "X"),    # GPS Longitude Ref
    ("00160074", "X"),    # GPS Longitude
    ("00160075", "X"),    # GPS Altitude Ref
    ("00160076", "X"),    # GPS Altitude
    ("00160077", "X"),    # GPS Time Stamp
    ("00160078", "X"),    # GPS Satellites
    ("00160079", "X"),    # GPS Status
    ("0016007A", "X"),    # GPS Measure Mode
    ("0016007B", "X"),    # GPS DOP
    ("0016007C", "X"),    # GPS Speed Ref
    ("0016007D", "X"),    # GPS Speed
    ("0016007E", "X"),    # GPS Track Ref
    ("0016007F", "X"),    # GPS Track
    ("00160080", "X"),    # GPS Img Direction Ref
    ("00160081", "X"),    # GPS Img Direction
    ("00160082", "X"),    # GPS Map Datum
    ("00160083", "X"),    # GPS Dest Latitude Ref
    ("00160084", "X"),    # GPS Dest Latitude
    ("00160085", "X"),    # GPS Dest Longitude Ref
    ("00160086", "X"),    # GPS Dest Longitude
    ("00160087", "X"),    # GPS Dest Bearing Ref
    ("00160088", "X"),    # GPS Dest Bearing
    ("00160089", "X"),    # GPS Dest Distance Ref
    ("0016008A", "X"),    # GPS Dest Distance
    ("0016008B", "X"),    # GPS Processing Method
    ("0016008C", "X"),    # GPS Area Information
    ("0016008D", "X"),    # GPS Date Stamp
    ("0016008E", "X"),    # GPS Differential
    ("00180010", "Z/D"),  # Contrast/Bolus Agent
    ("00180027", "X"),    # Intervention Drug Stop Time
    ("00180035", "X"),    # Intervention Drug Start Time
    ("00181000", "X/Z/D"),# Device Serial Number
    ("00181002", "U"),    # Device UID
    ("00181004", "X"),    # Plate ID
    ("00181005", "X"),    # Generator ID
    ("00181007", "X"),    # Cassette ID
    ("00181008", "X"),    # Gantry ID
    ("00181009", "X"),    # Unique Device Identifier
    ("0018100A", "X"),    # UDI Sequence
    ("0018100B", "U"),    # Manufacturer's Device Class UID
    ("00181011", "X"),    # Hardcopy Creation Device ID
    ("00181012", "X"),    # Date of Secondary Capture
    ("00181014", "X"),    # Time of Secondary Capture
    ("00181017", "X"),    # Hardcopy Device Manufacturer
    ("0018101A", "X"),    # Hardcopy Device Software Version
    ("0018101B", "X"),    # Hardcopy Device Manufacturer's Model Name
    ("00181030", "X/D"),  # Protocol Name
    ("00181042", "X"),    # Contrast/Bolus Start Time
    ("00181043", "X"),    # Contrast/Bolus Stop Time
    ("00181072", "X"),    # Radiopharmaceutical Start Time
    ("00181073", "X"),    # Radiopharmaceutical Stop Time
    ("00181078", "X"),    # Radiopharmaceutical Start DateTime
    ("00181079", "X"),    # Radiopharmaceutical Stop DateTime
    ("001811BB", "D"),    # Acquisition Field Of View Label
    ("00181200", "X"),    # Date of Last Calibration
    ("00181201", "X"),    # Time of Last Calibration
    ("00181202", "X"),    # DateTime of Last Calibration
    ("00181203", "X"),    # Calibration DateTime
    ("00181204", "X"),    # Date of Manufacture
    ("00181205", "X"),    # Date of Installation
    ("00181400", "X/D"),  # Acquisition Device Processing Description
    ("00182042", "U"),    # Target UID
    ("00184000", "X"),    # Acquisition Comments
    ("0018700A", "X/D"),  # Detector ID
    ("0018700C", "X"),    # Date of Last Detector Calibration
    ("0018700E", "X"),    # Time of Last Detector Calibration
    ("00189074", "X/D"),  # Frame Acquisition DateTime
    ("00189151", "X/D"),  # Frame Reference DateTime
    ("00189185", "X"),    # Respiratory Motion Compensation Technique Description
    ("00189367", "X"),    # X-Ray Source ID
    ("00189371", "X"),    # X-Ray Detector ID
    ("00189373", "X"),    # X-Ray Detector Label
    ("0018937B", "X"),    # Multi-energy Acquisition Description
    ("0018937F", "X"),    # Decomposition Description
    ("00189424", "X"),    # Acquisition Protocol Description
    ("00189516", "X/D"),  # Start Acquisition DateTime
    ("00189517", "X/D"),  # End Acquisition DateTime
    ("00189623", "X"),    # Functional Sync Pulse
    ("00189701", "X/D"),  # Decay Correction DateTime
    ("00189804", "X/D"),  # Exclusion Start DateTime
    ("00189919", "X/D"),  # Instruction Performed DateTime
    ("00189937", "X"),    # Requested Series Description
    ("0018A001", "X/Z/D"),# Contributing Equipment Sequence
    ("0018A002", "X/D"),  # Contribution DateTime
    ("0018A003", "X"),    # Contribution Description
    ("0020000D", "U"),    # Study Instance UID
    ("0020000E", "U"),    # Series Instance UID
    ("00200010", "Z"),    # Study ID
    ("00200027", "X"),    # Pyramid Label
    ("00200052", "U"),    # Frame of Reference UID
    ("00200200", "U"),    # Synchronization Frame of Reference UID
    ("00203401", "X"),    # Modifying Device ID
    ("00203403", "X"),    # Modified Image Date
    ("00203404", "X"),    # Modifying Device Manufacturer
    ("00203405", "X"),    # Modified Image Time
    ("00203406", "X"),    # Modified Image Description
    ("00204000", "X"),    # Image Comments
    ("00209158", "X"),    # Frame Comments
    ("00209161", "U"),    # Concatenation UID
    ("00209164", "U"),    # Dimension Organization UID
    ("00281199", "U"),    # Palette Color Lookup Table UID
    ("00281214", "U"),    # Large Palette Color Lookup Table UID
    ("00284000", "X"),    # Image Presentation Comments
    ("00320012", "X"),    # Study ID Issuer
    ("00320032", "X"),    # Study Verified Date
    ("00320033", "X"),    # Study Verified Time
    ("00320034", "X"),    # Study Read Date
    ("00320035", "X"),    # Study Read Time
    ("00321000", "X"),    # Scheduled Study Start Date
    ("00321001", "X"),    # Scheduled Study Start Time
    ("00321010", "X"),    # Scheduled Study Stop Date
    ("00321011", "X"),    # Scheduled Study Stop Time
    ("00321020", "X"),    # Scheduled Study Location
    ("00321021", "X"),    # Scheduled Study Location AE Title
    ("00321030", "X"),    # Reason for Study
    ("00321032", "X"),    # Requesting Physician
    ("00321033", "X"),    # Requesting Service
    ("00321034", "X"),    # Requesting Service Code Sequence
    ("00321040", "X"),    # Study Arrival Date
    ("00321041", "X"),    # Study Arrival Time
    ("00321050", "X"),    # Study Completion Date
    ("00321051", "X"),    # Study Completion Time
    ("00321060", "X/Z"),  # Requested Procedure Description
    ("00321066", "X"),    # Reason for Visit
    ("00321067", "X"),    # Reason for Visit Code Sequence
    ("00321070", "X"),    # Requested Contrast Agent
    ("00324000", "X"),    # Study Comments
    ("00380004", "X"),    # Referenced Patient Alias Sequence
    ("00380010", "X"),    # Admission ID
    ("00380011", "X"),    # Issuer of Admission ID
    ("00380014", "X"),    # Issuer of Admission ID Sequence
    ("0038001A", "X"),    # Scheduled Admission Date
    ("0038001B", "X"),    # Scheduled Admission Time
    ("0038001C", "X"),    # Scheduled Discharge Date
    ("0038001D", "X"),    # Scheduled Discharge Time
    ("0038001E", "X"),    # Scheduled Patient Institution Residence
    ("00380020", "X"),    # Admitting Date
    ("00380021", "X"),    # Admitting Time
    ("00380030", "X"),    # Discharge Date
    ("00380032", "X"),    # Discharge Time
    ("00380040", "X"),    # Discharge Diagnosis Description
    ("00380050", "X"),    # Special Needs
    ("00380060", "X"),    # Service Episode ID
    ("00380061", "X"),    # Issuer of Service Episode ID
    ("00380062", "X"),    # Service Episode Description
    ("00380064", "X"),    # Issuer of Service Episode ID Sequence
    ("00380300", "X"),    # Current Patient Location
    ("00380400", "X"),    # Patient's Institution Residence
    ("00380500", "X"),    # Patient State
    ("00380502", "X"),    # Patient Clinical Trial Participation Sequence
    ("00384000", "X"),    # Visit Comments
    ("003A0310", "U"),    # Multiplex Group UID
    ("00400001", "X"),    # Scheduled Station AE Title
    ("00400002", "X"),    # Scheduled Procedure Step Start Date
    ("00400003", "X"),    # Scheduled Procedure Step Start Time
    ("00400004", "X"),    # Scheduled Procedure Step End Date
    ("00400005", "X"),    # Scheduled Procedure Step End Time
    ("00400006", "X"),    # Scheduled Performing Physician's Name
    ("00400007", "X"),    # Scheduled Procedure Step Description
    ("00400009", "X"),    # Scheduled Procedure Step ID
    ("0040000B", "X"),    # Scheduled Performing Physician Identification Sequence
    ("00400010", "X"),    # Scheduled Station Name
    ("00400011", "X"),    # Scheduled Procedure Step Location
    ("00400012", "X"),    # Pre-Medication
    ("00400241", "X"),    # Performed Station AE Title
    ("00400242", "X"),    # Performed Station Name
    ("00400243", "X"),    # Performed Location
    ("00400244", "X"),    # Performed Procedure Step Start Date
    ("00400245", "X"),    # Performed Procedure Step Start Time
    ("00400250", "X"),    # Performed Procedure Step End Date
    ("00400251", "X"),    # Performed Procedure Step End Time
    ("00400253", "X"),    # Performed Procedure Step ID
    ("00400254", "X"),    # Performed Procedure Step Description
    ("00400275", "X"),    # Request Attributes Sequence
    ("00400280", "X"),    # Comments on the Performed Procedure Step
    ("00400310", "X"),    # Comments on Radiation Dose
    ("0040050A", "X"),    # Specimen Accession Number
    ("00400512", "D"),    # Container Identifier
    ("00400513", "X"),    # Issuer of the Container Identifier Sequence
    ("0040051A", "X"),    # Container Description
    ("00400551", "D"),    # Specimen Identifier
    ("00400554", "U"),    # Specimen UID
    ("00400555", "X"),    # Acquisition Context Sequence
    ("00400556", "X"),    # Acquisition Context Description
    ("00400562", "X"),    # Issuer of the Specimen Identifier Sequence
    ("00400600", "X"),    # Specimen Short Description
    ("00400602", "X"),    # Specimen Detailed Description
    ("004006FA", "X"),    # Slide Identifier
    ("00401001", "X"),    # Requested Procedure ID
    ("00401002", "X"),    # Reason for the Requested Procedure
    ("00401004", "X"),    # Patient Transport Arrangements
    ("00401005", "X"),    # Requested Procedure Location
    ("0040100A", "X"),    # Reason for Requested Procedure Code Sequence
    ("00401010", "X"),    # Names of Intended Recipients of Results
    ("00401011", "X"),    # Intended Recipients of Results Identification Sequence
    ("00401101", "D"),    # Person Identification Code Sequence
    ("00401102", "X"),    # Person's Address
    ("00401103", "X"),    # Person's Telephone Numbers
    ("00401104", "X"),    # Person's Telecom Information
    ("00401400", "X"),    # Requested Procedure Comments
    ("00402001", "X"),    # Reason for the Imaging Service Request
    ("00402004", "X"),    # Issue Date of Imaging Service Request
    ("00402005", "X"),    # Issue Time of Imaging Service Request
    ("00402008", "X"),    # Order Entered By
    ("00402009", "X"),    # Order Enterer's Location
    ("00402010", "X"),    # Order Callback Phone Number
    ("00402011", "X"),    # Order Callback Telecom Information
    ("00402016", "X"),    # Placer Order Number / Imaging Service Request
    ("00402017", "X"),    # Filler Order Number / Imaging Service Request
    ("00402400", "X"),    # Imaging Service Request Comments
    ("00403001", "X"),    # Confidentiality Constraint on Patient Data Description
    ("00404005", "X"),    # Scheduled Procedure Step Start DateTime
    ("00404008", "X"),    # Scheduled Procedure Step Expiration DateTime
    ("00404010", "X"),    # Scheduled Procedure Step Modification DateTime
    ("00404011", "X"),    # Expected Completion DateTime
    ("00404023", "U"),    # Referenced General Purpose Scheduled Procedure Step Transaction UID
    ("00404025", "X"),    # Scheduled Station Name Code Sequence
    ("00404027", "X"),    # Scheduled Station Geographic Location Code Sequence
    ("00404028", "X"),    # Performed Station Name Code Sequence
    ("00404030", "X"),    # Performed Station Geographic Location Code Sequence
    ("00404034", "X"),    # Scheduled Human Performers Sequence
    ("00404035", "X"),    # Actual Human Performers Sequence
    ("00404036", "X"),    # Human Performer's Organization
    ("00404037", "X"),    # Human Performer's Name
    ("00404050", "X"),    # Performed Procedure Step Start DateTime
    ("00404051", "X"),    # Performed Procedure Step End DateTime
    ("00404052", "X"),    # Procedure Step Cancellation DateTime
    ("0040A027", "X"),    # Verifying Organization
    ("0040A030", "D"),    # Verification DateTime
    ("0040A032", "X/D"),  # Observation DateTime
    ("0040A033", "X"),    # Observation Start DateTime
    ("0040A073", "D"),    # Verifying Observer Sequence
    ("0040A075", "D"),    # Verifying Observer Name
    ("0040A078", "X"),    # Author Observer Sequence
    ("0040A07A", "X"),    # Participant Sequence
    ("0040A07C", "X"),    # Custodial Organization Sequence
    ("0040A082", "X/D"),  # Participation DateTime
    ("0040A088", "Z"),    # Verifying Observer Identification Code Sequence
    ("0040A110", "X"),    # Date of Document or Verbal Transaction (Trial)
    ("0040A112", "X"),    # Time of Document Creation or Verbal Transaction (Trial)
    ("0040A120", "D"),    # DateTime (content item)
    ("0040A121", "D"),    # Date (content item)
    ("0040A122", "D"),    # Time (content item)
    ("0040A123", "D"),    # Person Name (content item)
    ("0040A124", "U"),    # UID
    ("0040A13A", "D"),    # Referenced DateTime
    ("0040A160", "X"),    # Text Value (content item)
    ("0040A171", "U"),    # Observation UID
    ("0040A172", "U"),    # Referenced Observation UID (Trial)
    ("0040A192", "X"),    # Observation Date (Trial)
    ("0040A193", "X"),    # Observation Time (Trial)
    ("0040A307", "X"),    # Current Observer (Trial)
    ("0040A352", "X"),    # Verbal Source (Trial)
    ("0040A353", "X"),    # Address (Trial)
    ("0040A354", "X"),    # Telephone Number (Trial)
    ("0040A358", "X"),    # Verbal Source Identifier Code Sequence (Trial)
    ("0040A402", "U"),    # Observation Subject UID (Trial)
    ("0040A730", "X"),    # Content Sequence
    ("0040DB0C", "U"),    # Template Extension Organization UID
    ("0040DB0D", "U"),    # Template Extension Creator UID
    ("00420010", "D"),    # Document Title (encapsulated document)
    ("00420011", "X"),    # Encapsulated Document
    ("0050001B", "X"),    # Container Component ID
    ("00500020", "X"),    # Device Description
    ("00500021", "X"),    # Long Device Description
    ("00620021", "U"),    # Tracking UID
    ("00640003", "U"),    # Source Frame of Reference UID
    ("00700001", "D"),    # Graphic Annotation Sequence
    ("00700006", "X"),    # Unformatted Text Value
    ("00700082", "X/D"),  # Presentation Creation Date
    ("00700083", "X/D"),  # Presentation Creation Time
    ("00700084", "Z"),    # Content Creator's Name
    ("00700086", "X"),    # Content Creator's Identification Code Sequence
    ("0070031A", "U"),    # Fiducial UID
    ("00701101", "U"),    # Presentation Display Collection UID
    ("00701102", "U"),    # Presentation Sequence Collection UID
    ("00880130", "X"),    # Storage Media File-set ID
    ("00880140", "U"),    # Storage Media File-set UID
    ("00880200", "X"),    # Icon Image Sequence
    ("00880904", "X"),    # Topic Title
    ("00880906", "X"),    # Topic Subject
    ("00880910", "X"),    # Topic Author
    ("00880912", "X"),    # Topic Keywords
    ("01000420", "X"),    # SOP Authorization DateTime
    ("01000424", "X"),    # SOP Authorization Comment
    ("01000426", "X"),    # Authorization Equipment Certification Number
    ("04000100", "X"),    # Digital Signature UID
    ("04000105", "X"),    # Digital Signature DateTime
    ("04000115", "X"),    # Certificate of Signer
    ("04000120", "X"),    # Signature
    ("04000310", "X"),    # Certified Timestamp
    ("04000402", "X"),    # Referenced Digital Signature Sequence
    ("04000403", "X"),    # Referenced SOP Instance MAC Sequence
    ("04000404", "X"),    # MAC
    ("04000550", "X"),    # Modified Attributes Sequence
    ("04000551", "X"),    # Nonconforming Modified Attributes Sequence
    ("04000552", "X"),    # Nonconforming Data Element Value
    ("04000561", "X"),    # Original Attributes Sequence
    ("04000562", "X"),    # Attribute Modification DateTime
    ("04000563", "X"),    # Modifying System
    ("04000564", "X"),    # Source of Previous Values
    ("20300020", "X"),    # Text String
    ("21000040", "X"),    # Creation Date
    ("21000050", "X"),    # Creation Time
    ("21000070", "X"),    # Originator
    ("21000140", "X"),    # Destination AE
    ("22000002", "X"),    # Label Text
    ("22000005", "X"),    # Barcode Value
    ("30060002", "D"),    # Structure Set Label
    ("30060004", "X"),    # Structure Set Name
    ("30060006", "X"),    # Structure Set Description
    ("30060008", "X/Z"),  # Structure Set Date
    ("30060009", "X/Z"),  # Structure Set Time
    ("30060024", "U"),    # Referenced Frame of Reference UID
    ("30060026", "X"),    # ROI Name
    ("30060028", "X"),    # ROI Description
    ("30060038", "X"),    # ROI Generation Description
    ("30060085", "X"),    # ROI Observation Label
    ("30060088", "X"),    # ROI Observation Description
    ("300600A6", "Z"),    # ROI Interpreter
    ("300600C2", "U"),    # Related Frame of Reference UID
    ("30080024", "X"),    # Treatment Control Point Date
    ("30080025", "X"),    # Treatment Control Point Time
    ("30080054", "X"),    # First Treatment Date
    ("30080056", "X"),    # Most Recent Treatment Date
    ("30080105", "X"),    # Source Serial Number
    ("30080162", "X"),    # Safe Position Exit Date
    ("30080164", "X"),    # Safe Position Exit Time
    ("30080166", "X"),    # Safe Position Return Date
    ("30080168", "X"),    # Safe Position Return Time
    ("30080250", "X"),    # Treatment Date
    ("30080251", "X"),    # Treatment Time
    ("300A0002", "D"),    # RT Plan Label
    ("300A0003", "X"),    # RT Plan Name
    ("300A0004", "X"),    # RT Plan Description
    ("300A0006", "X/Z"),  # RT Plan Date
    ("300A0007", "X/Z"),  # RT Plan Time
    ("300A000E", "X"),    # Prescription Description
    ("300A0013", "U"),    # Dose Reference UID
    ("300A0016", "X"),    # Dose Reference Description
    ("300A0072", "X"),    # Fraction Group Description
    ("300A00B2", "X/Z"),  # Treatment Machine Name
    ("300A0619", "X"),    # Radiation Dose Identification Label
    ("300A0623", "X"),    # Radiation Dose In-Vivo Measurement Label
    ("300A0650", "U"),    # Patient Setup UID
    ("300A067C", "X"),    # Radiation GenerationMode Label
    ("300A067D", "X"),    # Radiation GenerationMode Description
    ("300A0700", "U"),    # Treatment Session UID
    ("300A0734", "X"),    # Treatment Tolerance Violation Description
    ("300A0736", "X"),    # Treatment Tolerance Violation DateTime
    ("300A073A", "X"),    # Recorded RT Control Point DateTime
    ("300A0741", "X"),    # Interlock DateTime
    ("300A0742", "X"),    # Interlock Description
    ("300A0760", "X"),    # Override DateTime
    ("300A0783", "X"),    # Interlock Origin Description
    ("300A078E", "X"),    # Patient Treatment Preparation Procedure Parameter Description
    ("300A0792", "X"),    # Patient Treatment Preparation Method Description
    ("300A0794", "X"),    # Patient Setup Photo Description
    ("300A079A", "X"),    # Displacement Reference Label
    ("300C0113", "X"),    # Reason for Omission Description
    ("300C0127", "X"),    # Beam Hold Transition DateTime
    ("300E0004", "X/Z"),  # Review Date
    ("300E0005", "X/Z"),  # Review Time
    ("300E0008", "X/Z"),  # Reviewer Name
    ("30100006", "U"),    # Conceptual Volume UID
    ("3010000B", "U"),    # Referenced Conceptual Volume UID
    ("3010000F", "X"),    # Conceptual Volume Combination Description
    ("30100013", "U"),    # Constituent Conceptual Volume UID
    ("30100015", "U"),    # Source Conceptual Volume UID
    ("30100017", "X"),    # Conceptual Volume Description
    ("3010001B", "X"),    # Device Alternate Identifier
    ("3010002D", "X"),    # Device Label
    ("30100031", "U"),    # Referenced Fiducials UID
    ("30100033", "X"),    # User Content Label
    ("30100034", "X"),    # User Content Long Label
    ("30100035", "X"),    # Entity Label
    ("30100036", "X"),    # Entity Name
    ("30100037", "X"),    # Entity Description
    ("30100038", "X"),    # Entity Long Label
    ("3010003B", "U"),    # RT Treatment Phase UID
    ("30100043", "X"),    # Manufacturer's Device Identifier
    ("30100054", "X"),    # RT Prescription Label
    ("30100056", "X"),    # RT Treatment Approach Label
    ("3010005A", "X"),    # RT Physician Intent Narrative
    ("3010005C", "X"),    # Reason for Superseding
    ("30100061", "X"),    # Prior Treatment Dose Description
    ("3010006E", "U"),    # Dosimetric Objective UID
    ("3010006F", "U"),    # Referenced Dosimetric Objective UID
    ("30100077", "X"),    # Treatment Site
    ("3010007A", "X"),    # Treatment Technique Notes
    ("3010007B", "X"),    # Prescription Notes
    ("3010007F", "X"),    # Fractionation Notes
    ("30100081", "X"),    # Prescription Notes Sequence
    ("30100085", "X"),    # Intended Fraction Start Time
    ("40000010", "X"),    # Arbitrary
    ("40004000", "X"),    # Text Comments
    ("40080040", "X"),    # Results ID
    ("40080042", "X"),    # Results ID Issuer
    ("40080100", "X"),    # Interpretation Recorded Date
    ("40080101", "X"),    # Interpretation Recorded Time
    ("40080102", "X"),    # Interpretation Recorder
    ("40080108", "X"),    # Interpretation Transcription Date
    ("40080109", "X"),    # Interpretation Transcription Time
    ("4008010A", "X"),    # Interpretation Transcriber
    ("4008010B", "X"),    # Interpretation Text
    ("4008010C", "X"),    # Interpretation Author
    ("40080111", "X"),    # Interpretation Approver Sequence
    ("40080112", "X"),    # Interpretation Approval Date
    ("40080113", "X"),    # Interpretation Approval Time
    ("40080114", "X"),    # Physician Approving Interpretation
    ("40080115", "X"),    # Interpretation Diagnosis Description
    ("40080118", "X"),    # Results Distribution List Sequence
    ("40080119", "X"),    # Distribution Name
    ("4008011A", "X"),    # Distribution Address
    ("40080200", "X"),    # Interpretation ID
    ("40080202", "X"),    # Interpretation ID Issuer
    ("40080300", "X"),    # Impressions
    ("40084000", "X"),    # Results Comments
    ("50xxxxxx", "X"),    # Curve Data (the whole repeating group)
    ("60xx0022", "X"),    # Overlay Description
    ("60xx1500", "X"),    # Overlay Label
    ("60xx3000", "X"),    # Overlay Data
    ("60xx4000", "X"),    # Overlay Comments
    ("FFFAFFFA", "X"),    # Digital Signatures Sequence
    ("FFFCFFFC", "X"),    # Data Set Trailing Padding
]

# "Z" that becomes a consistent pseudonym rather than an empty value (prefix of the pseudonym).
PSEUDONYMS = {"00100010": "Patient", "00100020": "ID", "00080050": "Accession", "00200010": "Study"}
DUMMY_DATES = {"DA": "19000101", "TM": "000000", "DT": "19000101000000"}
# Attributes newer than the shipped dictionary, and the curve groups (any VR).
EXTRA_VRS = {
    "00080017": "UI", "00080019": "UI", "50xxxxxx": "",
    "00100011": "SQ", "00100012": "PN", "00100013": "UT", "00100014": "SQ", "00100015": "SQ", "00100016": "UT",
    "00100041": "SQ", "00100042": "UT", "00100043": "SQ", "00100044": "SQ", "00100045": "UT", "00100046": "SQ",
    "00100047": "UR", "00102161": "SQ",
    "00120022": "LO", "00120023": "SQ", "00120032": "LO", "00120041": "LO", "00120043": "LO", "00120055": "LO",
    "00120073": "LO",
    "00181204": "DA", "00181205": "DA",
}
TEXT_VRS = {"AE", "CS", "LO", "LT", "PN", "SH", "ST", "UC", "UR", "UT"}

DELETE, ANONYMIZE, REPLACE, INSERT_REPLACE_OLD, OFFSET_DATE = 0, 1, 2, 4, 10

# The templates: file, title, the option codes beyond the profile's own (113100).
PROFILE = ("113100", "Basic Application Confidentiality Profile")
RETAIN_UIDS = ("113110", "Retain UIDs Option")
MODIFIED_DATES = ("113107", "Retain Longitudinal Temporal Information Modified Dates Option")
TEMPLATES = [
    ("BasicProfile.ini", "the Basic Application Level Confidentiality Profile", []),
    ("BasicProfileRetainUids.ini", "the Basic Profile with its Retain UIDs Option", [RETAIN_UIDS]),
    ("BasicProfileModifiedDates.ini",
     "the Basic Profile with its Retain Longitudinal Temporal Information with Modified Dates Option",
     [MODIFIED_DATES]),
]
# The shift of every date and date time of the dates option: the Offset Date value that draws one
# shift per patient at random and keeps it in the anonymization map.
DATE_SHIFT_DAYS = "PATIENT"
# Dates the dates option still removes: the birth date says the age in years.
UNSHIFTED = {"00100030", "00100032", "00100033", "00100034"}


def dictionary():
    """{tag mask in upper case: VR} from the shipped dictionary."""
    out = {}
    with open(DICTIONARY, encoding="latin-1") as f:
        for line in f:
            m = re.match(r'"([0-9A-Fa-fx]{4})","([0-9A-Fa-fx]{4})","[^"]*","([^"]*)"', line)
            if m:
                out[(m.group(1) + m.group(2)).upper().replace("X", "x")] = m.group(3)
    return out


def rule(tag, code, vr, options):
    """(action, VR text, init value) of one table row, or None when the row keeps the element."""
    if code == "X/Z/U*":
        return None  # the references stay; the UIDs in them are replaced like every instance UID
    if code == "U":
        if RETAIN_UIDS in options:
            return None
        return ANONYMIZE, vr, UID_ROOT
    if MODIFIED_DATES in options and tag not in UNSHIFTED and vr in ("DA", "DT", "TM"):
        # Times stay with their dates; dates move by the patient's shift.
        return None if vr == "TM" else (OFFSET_DATE, vr, DATE_SHIFT_DAYS)
    if vr in ("SQ", ""):
        return DELETE, vr, ""
    if code == "X":
        return DELETE, vr, ""
    if code in ("Z", "X/Z", "Z/D", "X/Z/D"):
        if tag in PSEUDONYMS:
            return ANONYMIZE, vr, PSEUDONYMS[tag]
        return REPLACE, vr, ""
    if code in ("D", "X/D"):
        if vr in DUMMY_DATES:
            return REPLACE, vr, DUMMY_DATES[vr]
        if vr in TEXT_VRS:
            return ANONYMIZE, vr, "ANON"
        return DELETE, vr, ""
    raise ValueError(f"{tag}: unknown action {code}")


def record_rules(options):
    """The elements every output of the template gets: the profile and options carried out."""
    methods = [PROFILE] + options
    items = "\\".join(f"00080100={code}|00080102=DCM|00080104={meaning}" for code, meaning in methods)
    rules = [
        ("00120062", "CS", INSERT_REPLACE_OLD, "YES"),
        ("00120063", "LO", INSERT_REPLACE_OLD, "\\".join(meaning for _, meaning in methods)),
        ("00120064", "SQ", INSERT_REPLACE_OLD, items),
    ]
    if MODIFIED_DATES in options:
        rules.append(("00280303", "CS", INSERT_REPLACE_OLD, "MODIFIED"))
    return rules


def table_rules(options):
    vrs = dictionary()
    out = []
    for tag, code in TABLE:
        vr = EXTRA_VRS[tag] if tag in EXTRA_VRS else vrs.get(tag.upper().replace("X", "x"), "")
        if not vr and tag not in EXTRA_VRS:
            raise SystemExit(f"{tag} is not in the dictionary")
        if vr.startswith("US or") or vr.startswith("OB or"):
            vr = vr[:2]
        r = rule(tag, code, vr, options)
        if r is not None:
            out.append((tag, r[1], r[0], r[2]))
    return out


def render(title, options):
    with open(SHIPPED, encoding="latin-1", newline="") as f:
        shipped = f.read()
    rules = table_rules(options) + record_rules(options)
    general = shipped[shipped.index("[General]"):shipped.index("[FIELD_0]")]
    general = re.sub(r"FieldCount=\d+", f"FieldCount={len(rules)}", general)
    switches = "RemoveUnknownText=1\r\n" + ("KeepUids=1\r\n" if RETAIN_UIDS in options else "")
    general = general.replace("RemovePrivateGroups=1\r\n", "RemovePrivateGroups=1\r\n" + switches)
    lines = [f"; Settings template of the de-identifier veshmar: {title}",
             f"; ({EDITION}; written by tools/make_basic_profile.py: edit the table there, not this file).",
             "; Run logs and exported map files hold the original values: keep them as safe as the source data.",
             ""]
    out = "\r\n".join(lines) + general
    for i, (tag, vr, action, value) in enumerate(rules):
        out += f"[FIELD_{i}]\r\nTag={tag}\r\nVR={vr}\r\nAction={action}\r\nInitValue={value}\r\n\r\n"
    out += "[PixelEraseRule]\r\nPixelEraseRuleCount=0\r\n"
    return out


def main():
    check = "--check" in sys.argv[1:]
    differs = []
    for name, title, options in TEMPLATES:
        target = os.path.join(ROOT, "data", name)
        text = render(title, options)
        if check:
            try:
                with open(target, encoding="latin-1", newline="") as f:
                    if f.read() != text:
                        differs.append(name)
            except OSError:
                differs.append(name)
        else:
            with open(target, "w", encoding="latin-1", newline="") as f:
                f.write(text)
    if differs:
        print("differs: " + ", ".join(differs), file=sys.stderr)
    return 1 if differs else 0


if __name__ == "__main__":
    sys.exit(main())
