#!/bin/sh
# Validates a module that logs the descriptors it finds open (WellBehaved built
# with LOGS_DESCRIPTORS) three times, and checks that the report channel, the
# only descriptor above standard error, sits above 100 and is not at the same
# place every time:  report_descriptor.sh HOST-SIM MODULE
# (Three runs drawing one of 800 places each all agree once in 640,000.)
host_sim=$1
module=$2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for _ in 1 2 3; do
    if ! HOSTSIM_DESCRIPTOR_LOG=$log "$host_sim" validate "$module" >/dev/null 2>&1; then
        echo "validate did not pass the module"
        exit 1
    fi
done
if [ ! -s "$log" ]; then
    echo "the module logged nothing"
    exit 1
fi
if ! awk 'NF != 1 || $1 < 100 { print "open descriptors \"" $0 "\": wanted one, above 100"; bad = 1 }
          END { exit bad }' "$log"; then
    exit 1
fi
places=$(sort -un "$log" | wc -l)
if [ "$places" -lt 2 ]; then
    echo "the report channel was at descriptor $(head -1 "$log") in all three runs"
    exit 1
fi
echo "the report channel moved: $(sort -un "$log" | tr '\n' ' ')"
