# bash completion for orvessa
_orvessa() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    COMPREPLY=()
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="init login logout whoami passwd user policy audit status cipher wipe encrypt decrypt label recover unzip demo console convert folder never-encrypt"
  local user_commands="add del list show export import"
  local cipher_commands="encrypt decrypt methods keygen hash"
  local policy_commands="show set"
  local audit_commands="show verify purge"
  local policy_settings="min-length= max-life= min-life= history= case-sensitive= mixed-case= letters-and-others= key-bits= timeout= auditing= alarm-duration= bad-logon-lock= console-report="
  local console_commands="init add-user del-user list workstations report"
  local methods="1001 1002 1005 1008 1012 1013 1014 des-cbc-mode rc4 rc5 triple-des international-rc4 international-des blowfish-cbc"

  if [ "$cword" -eq 1 ]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi

  local cmd="${words[1]}" sub=""
  if [ "$cmd" = cipher ]; then
    if [ "$cword" -eq 2 ]; then
      COMPREPLY=($(compgen -W "$cipher_commands --help" -- "$cur"))
      return
    fi
    sub="${words[2]}"
  elif [ "$cmd" = folder ] || [ "$cmd" = never-encrypt ]; then
    if [ "$cword" -eq 2 ]; then
      if [ "$cmd" = folder ]; then COMPREPLY=($(compgen -W "add list rule remove sync --help" -- "$cur"));
      else COMPREPLY=($(compgen -W "list add remove --help" -- "$cur")); fi
      return
    fi
    sub="${words[2]}"
  elif [ "$cmd" = console ]; then
    if [ "$cword" -eq 2 ]; then
      COMPREPLY=($(compgen -W "$console_commands --help" -- "$cur"))
      return
    fi
    sub="${words[2]}"
  elif [ "$cmd" = user ] || [ "$cmd" = policy ] || [ "$cmd" = audit ]; then
    if [ "$cword" -eq 2 ]; then
      if [ "$cmd" = user ]; then COMPREPLY=($(compgen -W "$user_commands --help" -- "$cur"));
      elif [ "$cmd" = audit ]; then COMPREPLY=($(compgen -W "$audit_commands --help" -- "$cur"));
      else COMPREPLY=($(compgen -W "$policy_commands --help" -- "$cur")); fi
      return
    fi
    sub="${words[2]}"
  fi

  if [ "$cmd $sub" = "policy set" ] && [[ "$cur" != -* ]]; then
    case "$cur" in
      *-sensitive=*|mixed-case=*|letters-and-others=*|auditing=*)
        COMPREPLY=($(compgen -W "${cur%%=*}=on ${cur%%=*}=off" -- "$cur")) ;;
      *) compopt -o nospace 2>/dev/null; COMPREPLY=($(compgen -W "$policy_settings" -- "$cur")) ;;
    esac
    return
  fi

  case "$prev" in
    -m|--method) COMPREPLY=($(compgen -W "$methods" -- "$cur")); return ;;
    --form) COMPREPLY=($(compgen -W "pem der" -- "$cur")); return ;;
    --key-env) COMPREPLY=($(compgen -e -- "$cur")); return ;;
    -c|--class) COMPREPLY=($(compgen -W "secondary primary super guest keylist" -- "$cur")); return ;;
    -d|--directory) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -r|--recipient) return ;;
    -n|--passes) COMPREPLY=($(compgen -W "1 3" -- "$cur")); return ;;
    -b|--bits) COMPREPLY=($(compgen -W "2048 3072 4096" -- "$cur")); return ;;
    --key-hex|--iv|-P|--password) return ;;
    --answer) COMPREPLY=($(compgen -W "0 65 71" -- "$cur")); return ;;
    --db) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --name) return ;;
    -o|--output|--key-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac

  local opts=""
  case "$cmd $sub" in
    "cipher encrypt"|"cipher decrypt")
      opts="--method --key-file --key-env --key-hex --iv --output --quiet --help" ;;
    "cipher methods") opts="--all --help" ;;
    "cipher keygen") opts="--output --bits --form --force --help" ;;
    "cipher hash") opts="--quiet --help" ;;
    "wipe ") opts="--passes --help" ;;
    "encrypt ") opts="--recipient --method --quiet --help" ;;
    "decrypt ") opts="--quiet --help" ;;
    "recover ")
      if [[ "$cur" != -* ]]; then COMPREPLY=($(compgen -d -- "$cur")); return; fi
      opts="--help" ;;
    "convert ") opts="--quiet --help" ;;
    "init ") opts="--user --key-bits --min-length --max-life --min-life --history --timeout --case-insensitive --mixed-case --letters-and-others --guest-logons --force --password-stdin --help" ;;
    "login "|"user del"|"user show") opts="--password-stdin --help" ;;
    "passwd ") opts="--password-stdin --help" ;;
    "user add") opts="--class --rights --description --no-dos --password-stdin --help" ;;
    "user export") opts="--output --private-key --help" ;;
    "user import") opts="--class --rights --accept-unsigned --help" ;;
    "unzip ") opts="--directory --junk-paths --password --password-stdin --help" ;;
    "folder add"|"folder rule") opts="--recipient --method --quiet --help" ;;
    "folder remove") opts="--decrypt --quiet --help" ;;
    "folder sync") opts="--quiet --help" ;;
    "never-encrypt list") opts="--builtin --help" ;;
    "console init"|"console list"|"console workstations"|"console del-user") opts="--db --help" ;;
    "console add-user") opts="--db --answer --name --help" ;;
    "console report") opts="--db --help" ;;
    "audit show") opts="--since --event --json --help" ;;
    *) opts="--help" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  elif [ "$cmd" = folder ] && [ "$sub" != list ]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _orvessa orvessa
