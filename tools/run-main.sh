#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs the main job on the bundled samples.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash tools/setup.sh
echo
echo "Built into $here/build."

# The main job: the analyser's batch export (text report, DVT scripts, MergeDPM user
# information) of the bundled sample capture and DICOM file, without any window.
sondrel="$here/build/analyser/app/sondrel"
out="$here/build/main-job-output"
# Existing outputs stop a run, so every run starts from an empty output folder.
rm -rf "$out"
mkdir -p "$out"
status=0
(cd "$out" && "$sondrel" -s -et -ed -em -i "$here/samples/sample.pcap" -o "$out/capture") || status=$?
(cd "$out" && "$sondrel" -s -et -ed -em -i "$here/samples/sample.dcm" -o "$out/dicom") || status=$?
# The de-identifier's batch run on the sample DICOM file (its run log goes to the private log
# folder: $XDG_STATE_HOME/veshmar/log, or ~/.local/state/veshmar/log).
veshmar="$here/build/deidentify/app/veshmar"
deid_status=0
(cd "$out" && "$veshmar" /T file /S "$here/samples/sample.dcm" /D "$out/deidentified/sample.dcm" /C) || deid_status=$?
if [ "$status" -eq 0 ]; then status=$deid_status; fi

echo
echo "Batch export of the samples in $here/samples (exit status $status):"
echo "  capture sample.pcap -> $out/capture/"
echo "      sample.pcap.report.txt    text report (UTF-16LE), one block per association"
echo "      sample.pcap.mergedpm.txt  MergeDPM user information"
echo "      sample.pcap.dvt/          DVT scripts, one per peer, with their value files"
echo "  DICOM file sample.dcm   -> $out/dicom/"
echo "      sample.dcm.report.txt, sample.dcm.mergedpm.txt, sample.dcm.dvt/sample.ds"
echo "  de-identified sample.dcm -> $out/deidentified/sample.dcm (exit status $deid_status; run log in ${XDG_STATE_HOME:-$HOME/.local/state}/veshmar/log/)"
echo "  event log: $out/Sondrel.log (errors only; add -v for every step)"
echo "Read a report with: iconv -f UTF-16LE -t UTF-8 $out/capture/sample.pcap.report.txt"
exit "$status"
