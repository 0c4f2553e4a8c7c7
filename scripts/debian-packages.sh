# Sourced by scripts/setup and scripts/setup-fuzz: the one way they install
# Debian packages.

# install_debian_packages WHO PACKAGE...: installs those of the packages that
# are not installed yet, saying so on standard error as WHO; touches nothing
# (not even the package lists) when all are there.
install_debian_packages() {
  local who=$1 package
  shift
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "$who: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
