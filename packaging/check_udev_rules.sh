#!/usr/bin/env bash
# Checks the syntax of udev rules files where `udevadm verify` (systemd 254
# and later) is not there: every rule is a comma-separated list of
# KEY[{attribute}] OPERATOR "value" with a key udev knows, an operator that
# key takes and an attribute where it needs one; every GOTO has its LABEL
# further down; substitutions ($id, %k ...) are ones udev knows; MODE is
# octal and GROUP a group of this system.
#   check_udev_rules.sh FILE...
set -uo pipefail

# Operators each key takes: m for == and !=, a for =, + for +=, - for -=, : for :=.
declare -A ops=(
  [ACTION]=m [DEVPATH]=m [KERNEL]=m [KERNELS]=m [SUBSYSTEM]=m [SUBSYSTEMS]=m
  [DRIVER]=m [DRIVERS]=m [ATTRS]=m [TAGS]=m [RESULT]=m [TEST]=m [CONST]=m
  [NAME]=ma: [SYMLINK]=ma+-: [ATTR]=ma [SYSCTL]=ma [ENV]=ma+ [TAG]=ma+- [PROGRAM]=ma
  [IMPORT]=ma [OWNER]=a: [GROUP]=a: [MODE]=a: [SECLABEL]=a+: [RUN]=a+: [LABEL]=a
  [GOTO]=a [OPTIONS]=a+:
)
# Keys that need {attribute}; keys that may have one.
needs_attr=" ATTR ATTRS SYSCTL ENV CONST SECLABEL IMPORT "
may_attr=" TEST RUN "
substitutions=" kernel number devpath id driver attr env major minor result parent name links root sys devnode tempnode "

status=0
fail() { echo "$file:$lineno: $*" >&2; status=1; }

check_value() { # key value
  local v=$2 name
  while [[ $v =~ \$([a-z]+)(.*) ]]; do
    name=${BASH_REMATCH[1]}; v=${BASH_REMATCH[2]}
    [[ $substitutions == *" $name "* ]] || fail "$1: unknown substitution \$$name"
  done
  v=$2
  while [[ $v =~ %(.)(.*) ]]; do
    [[ ${BASH_REMATCH[1]} == [knpbdsEMmcPNrSD%] ]] || fail "$1: unknown substitution %${BASH_REMATCH[1]}"
    v=${BASH_REMATCH[2]}
  done
}

for file in "$@"; do
  declare -A labels=() gotos=()
  lineno=0; rule=; rule_line=0
  while IFS= read -r text || [ -n "$text" ]; do
    lineno=$((lineno + 1))
    if [[ -z $rule ]]; then rule_line=$lineno; fi
    if [[ $text == *\\ ]]; then rule+="${text%\\} "; continue; fi
    rule+=$text
    line=$rule; rule=
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    lineno_saved=$lineno; lineno=$rule_line
    rest=$line; count=0
    re='^[[:space:]]*([A-Z]+)(\{([^}]*)\})?[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"([^"]*)"[[:space:]]*(,|$)(.*)$'
    while [[ -n ${rest//[[:space:]]/} ]]; do
      if ! [[ $rest =~ $re ]]; then fail "cannot read: $rest"; break; fi
      key=${BASH_REMATCH[1]} brace=${BASH_REMATCH[2]} attr=${BASH_REMATCH[3]}
      op=${BASH_REMATCH[4]} value=${BASH_REMATCH[5]} sep=${BASH_REMATCH[6]} rest=${BASH_REMATCH[7]}
      count=$((count + 1))
      if [[ -z ${ops[$key]+x} ]]; then fail "unknown key $key"; continue; fi
      case $op in ==|!=) c=m ;; =) c=a ;; +=) c=+ ;; -=) c=- ;; :=) c=: ;; esac
      [[ ${ops[$key]} == *"$c"* ]] || fail "$key does not take $op"
      if [[ $needs_attr == *" $key "* && -z $attr ]]; then fail "$key needs {attribute}"; fi
      if [[ -n $brace && $needs_attr != *" $key "* && $may_attr != *" $key "* ]]; then fail "$key takes no {attribute}"; fi
      [[ $c != m ]] && check_value "$key" "$value"
      case $key in
        LABEL) labels[$value]=$lineno ;;
        GOTO) gotos[$value]=$lineno ;;
        MODE) [[ $value =~ ^0?[0-7]{3,4}$ ]] || fail "MODE \"$value\" is not octal" ;;
        GROUP) if [ -r /etc/group ] && ! grep -q "^$value:" /etc/group; then fail "no group $value"; fi ;;
      esac
      if [[ -z $sep && -n ${rest//[[:space:]]/} ]]; then fail "missing comma before: $rest"; break; fi
      if [[ $sep == , && -z ${rest//[[:space:]]/} ]]; then fail "trailing comma"; fi
    done
    lineno=$lineno_saved
  done <"$file"
  for target in "${!gotos[@]}"; do
    if [[ -z ${labels[$target]+x} ]]; then
      lineno=${gotos[$target]}; fail "GOTO \"$target\" has no LABEL"
    elif ((labels[$target] < gotos[$target])); then
      lineno=${gotos[$target]}; fail "LABEL \"$target\" comes before its GOTO"
    fi
  done
  unset labels gotos
done
exit $status
