# Sourced by the scripts that debootstrap a root from the Debian mirror this
# machine's apt uses.

# The archive apt reads for this machine's own release, from either form of
# sources file (the security archive's suites are codename-security).
host_mirror() {
  local codename
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  shopt -s nullglob
  {
    awk -v codename="$codename" '
      /^[ \t]*deb[ \t]/ {
        sub(/\[[^]]*\]/, "")
        if ($3 == codename) print $2
      }' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    awk -v codename="$codename" -v RS= '
      {
        uris = ""; suites = ""; types = ""; enabled = "yes"
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^#/) continue
          field = tolower(lines[i]); sub(/:.*/, "", field)
          value = lines[i]; sub(/^[^:]*:[ \t]*/, "", value)
          if (field == "uris") uris = value
          if (field == "suites") suites = " " value " "
          if (field == "types") types = " " value " "
          if (field == "enabled") enabled = tolower(value)
        }
        if (enabled != "no" && types ~ / deb / && suites ~ " " codename " ") {
          split(uris, first, /[ \t]+/); print first[1]
        }
      }' /etc/apt/sources.list.d/*.sources 2>/dev/null
  } | head -n 1
}
